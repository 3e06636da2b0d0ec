// The diagnosis-file cipher: Rijndael with a 256-bit block and a 256-bit key,
// block by block (ECB) with zero padding to a multiple of 32 bytes, over the
// kit's one Rijndael implementation (crypto/rijndael_context.h).
//
// This only obscures the files. ECB shows equal plain blocks as equal cipher
// blocks, nothing detects tampering, and the key is built into the program.
// The diagnosis files use the kit's enciphered-file key setting
// (crypto/enciphered_file_key.h), the same key as the scanner API's image
// dumps, so one decipherer reads both; a deployment replaces it there.
//
// Thread-safety: one context per thread; contexts share nothing.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/rijndael_context.h"

namespace diag::Rijndael {

using Context = crypto::RijndaelContext;
using KeyWords = std::array<uint32_t, 8>;

inline constexpr int kBlockSize = 32;

// Builds the field tables.
void MakeTables(Context* ctx);

// Installs a key given as eight 32-bit words, each read little-endian (its
// low-order byte is the first key byte). Must follow MakeTables.
void MakeKey(Context* ctx, const KeyWords& key);

// The diagnosis-file key as words, from the process's key setting.
KeyWords DiagnosisKeyWords();

// MakeTables and MakeKey with the diagnosis-file key.
void MakeDiagnosisContext(Context* ctx);

void EncryptBlock(Context* ctx, uint8_t* block);
void DecryptBlock(Context* ctx, uint8_t* block);

// Zero-completes `length` bytes to the next multiple of 32 in `destination`
// (which must hold that many) and enciphers them. Returns the padded length;
// 0 for a length of 0 or below.
int Encrypt(Context* ctx, const uint8_t* source, uint8_t* destination, int length);

// Copies `length` bytes, zero-completes them to the next multiple of 32 in
// `destination` (which must hold that many) and deciphers them. The padding
// zeros of the last block stay in the output.
void Decrypt(Context* ctx, const uint8_t* source, uint8_t* destination, int length);

}  // namespace diag::Rijndael
