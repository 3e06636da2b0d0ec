// One-call encryption and decryption of a whole byte buffer into a new buffer: the general AES
// pair, the template-encryption front ends of encryption modes 1 to 6 (AES-256) and the AES-128
// counter-mode decryption of model data.
//
// Every front end builds and drops its own AES context, so all are reentrant. The output has the
// input length rounded up to 16: the last block is completed with zero bytes, which stay in the
// deciphered plaintext. `out_length` (may be null) receives that length on success.
//
// A null CipherBuffer is returned, with `*out_length` left alone, when the heap refuses the
// output or the input is refused: a negative length, a null input with a nonzero length, a null
// key, or a length whose rounded-up size would not fit an int. A key-size code other than 0, 1,
// 2 means AES-128 and an AES mode number other than 0 to 4 means CTR.
//
// About the fixed IVs: encryption modes 2, 3, 5 and 6 always use AesDefaultIv, and mode 4 uses it
// when the caller gives no IV. A fixed IV is not protection (equal templates encrypt equally
// under one key); it is kept because stored templates depend on it.
#pragma once

#include <cstdint>

#include "crypto/aes_context.h"
#include "crypto/cipher_buffer.h"

namespace crypto {

// The template encryption mode of a scanner record. Numbered differently from AesMode.
enum EncryptionMode : int {
  kEncryptionRijndael256Ecb = 0,  // RijndaelEncryptBuffer / RijndaelDecryptBuffer
  kEncryptionAes256Ecb = 1,
  kEncryptionAes256Cbc = 2,
  kEncryptionAes256Pcbc = 3,
  kEncryptionAes256Ctr = 4,  // the only mode that takes the caller's IV
  kEncryptionAes256Ofb = 5,
  kEncryptionAes256Cfb = 6,
};

// `iv` null means AesDefaultIv.
[[nodiscard]] CipherBuffer AesEncryptBuffer(int mode, const uint8_t* input, int length,
                                            const uint8_t* key, int key_size_code,
                                            const uint8_t* iv, int* out_length);
[[nodiscard]] CipherBuffer AesDecryptBuffer(int mode, const uint8_t* input, int length,
                                            const uint8_t* key, int key_size_code,
                                            const uint8_t* iv, int* out_length);

// Template front ends: 32-byte key. The modes with a fixed IV take an `iv` argument and ignore
// it, as their callers pass one regardless of the mode.
[[nodiscard]] CipherBuffer EncryptAes256Ecb(const uint8_t* input, int length, const uint8_t* key,
                                            int* out_length);
[[nodiscard]] CipherBuffer DecryptAes256Ecb(const uint8_t* input, int length, const uint8_t* key,
                                            int* out_length);
[[nodiscard]] CipherBuffer EncryptAes256Cbc(const uint8_t* input, int length, const uint8_t* key,
                                            const uint8_t* ignored_iv, int* out_length);
[[nodiscard]] CipherBuffer DecryptAes256Cbc(const uint8_t* input, int length, const uint8_t* key,
                                            const uint8_t* ignored_iv, int* out_length);
[[nodiscard]] CipherBuffer EncryptAes256Pcbc(const uint8_t* input, int length, const uint8_t* key,
                                             const uint8_t* ignored_iv, int* out_length);
[[nodiscard]] CipherBuffer DecryptAes256Pcbc(const uint8_t* input, int length, const uint8_t* key,
                                             const uint8_t* ignored_iv, int* out_length);
[[nodiscard]] CipherBuffer EncryptAes256Ctr(const uint8_t* input, int length, const uint8_t* key,
                                            const uint8_t* iv, int* out_length);
[[nodiscard]] CipherBuffer DecryptAes256Ctr(const uint8_t* input, int length, const uint8_t* key,
                                            const uint8_t* iv, int* out_length);
[[nodiscard]] CipherBuffer EncryptAes256Ofb(const uint8_t* input, int length, const uint8_t* key,
                                            const uint8_t* ignored_iv, int* out_length);
[[nodiscard]] CipherBuffer DecryptAes256Ofb(const uint8_t* input, int length, const uint8_t* key,
                                            const uint8_t* ignored_iv, int* out_length);
[[nodiscard]] CipherBuffer EncryptAes256Cfb(const uint8_t* input, int length, const uint8_t* key,
                                            const uint8_t* ignored_iv, int* out_length);
[[nodiscard]] CipherBuffer DecryptAes256Cfb(const uint8_t* input, int length, const uint8_t* key,
                                            const uint8_t* ignored_iv, int* out_length);

// Model data: AES-128 (16-byte key) in counter mode; `iv` null means AesDefaultIv.
[[nodiscard]] CipherBuffer DecryptAes128Ctr(const uint8_t* input, int length, const uint8_t* key,
                                            const uint8_t* iv, int* out_length);

}  // namespace crypto
