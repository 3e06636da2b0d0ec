// The six AES modes of operation over byte buffers, run on a context set up by AesSetKey.
//
// Every routine takes (ctx, output, input, length) and processes ceil(length / 16) whole blocks:
// a final partial block reads as completed with zero bytes (the input is read only over
// `length` bytes and never modified) and is written whole, so `output` must hold `length`
// rounded up to 16. `output` may be the same buffer as `input`. The routines other than ECB
// continue from, and store back, the context's chaining block, so a second call continues the
// chain, key stream or counter.
//
// Refused input does nothing (no write, chaining block unchanged): a null or unkeyed context,
// length 0 or below, or a null input or output. Decryption in ECB, CBC and PCBC needs a
// context set up for one of those modes.
#pragma once

#include <cstdint>

#include "crypto/aes_context.h"

namespace crypto {

void AesEcbEncrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length);
void AesEcbDecrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length);

// C_i = E(P_i xor V), V = C_i.
void AesCbcEncrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length);
void AesCbcDecrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length);

// Propagating CBC: C_i = E(P_i xor V), V = P_i xor C_i.
void AesPcbcEncrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length);
void AesPcbcDecrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length);

// Output feedback with 128-bit segments; encryption and decryption are the same operation.
void AesOfbCrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length);

// Cipher feedback with 128-bit segments (CFB128).
void AesCfbEncrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length);
void AesCfbDecrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length);

// Counter mode: the chaining block is a 128-bit big-endian counter, used unchanged for the first
// block and incremented after each (sixteen 0xFF bytes wrap to zero). Encryption and decryption
// are the same operation.
void AesCtrCrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length);

}  // namespace crypto
