// AES (128-, 192- and 256-bit keys) key setup: the per-operation context that the mode routines
// of aes_modes.h run on.
//
// A context is a plain record that lives for one operation: set it up with AesSetKey, run the
// routine of the mode and direction it was set up for, drop it. It holds no pointers and may be
// copied. Contexts share nothing, so any number of threads may encrypt at once, each with its
// own context.
//
// Example:
//   crypto::AesContext ctx;
//   if (crypto::AesSetKey(&ctx, crypto::kAesKey256, crypto::kAesCbc, key, iv)) {
//     crypto::AesCbcEncrypt(&ctx, out, in, length);  // out holds length rounded up to 16
//   }
#pragma once

#include <cstdint>

namespace crypto {

// Block modes of operation, numbered as the callers store them.
enum AesMode : int {
  kAesEcb = 0,
  kAesCbc = 1,
  kAesPcbc = 2,
  kAesOfb = 3,
  kAesCfb = 4,  // full 128-bit feedback
  kAesCtr = 5,  // 128-bit big-endian counter
};

// Key-size codes. Any other code means kAesKey128.
enum AesKeySizeCode : int {
  kAesKey128 = 0,
  kAesKey192 = 1,
  kAesKey256 = 2,
};

inline constexpr int kAesBlockSize = 16;

// The IV that the buffer front ends use when their caller gives none. A fixed, published IV is
// not protection: it only keeps ciphertexts compatible with those already stored by the kit.
inline constexpr uint8_t AesDefaultIv[kAesBlockSize] = {
    0x7e, 0x90, 0xc4, 0xd2, 0xb8, 0x5a, 0x61, 0xf0, 0x3e, 0x7d, 0x94, 0xc2, 0xa0, 0x5b, 0x81, 0xd6};

struct AesContext {
  // Key schedule w[0 .. 4 * (nr + 1)); byte 4*i of the key is the low-order byte of w[i].
  uint32_t encryption_round_keys[60];
  // Equivalent-inverse-cipher schedule; prepared only for ECB, CBC and PCBC (the other modes
  // run the forward cipher both ways), zero otherwise.
  uint32_t decryption_round_keys[60];
  // The IV at setup, then the running chaining value, shift register or counter of the mode;
  // every mode routine but ECB stores it back, so a second call continues the stream.
  uint8_t chaining_block[kAesBlockSize];
  int32_t block_size;
  int32_t key_size_code;
  int32_t nk;
  // 10, 12 or 14 once a key is set; 0 in a context whose setup was refused.
  int32_t nr;
};

// Sets up `ctx` for `mode` with a key of 16, 24 or 32 bytes as `key_size_code` says (codes other
// than 0, 1, 2 mean a 16-byte key) and the 16-byte `iv`, or sixteen zero bytes when `iv` is null.
// Returns false, and leaves `ctx` zeroed so that the mode routines process nothing, when `ctx` or
// `key` is null.
[[nodiscard]] bool AesSetKey(AesContext* ctx, int key_size_code, int mode, const uint8_t* key,
                             const uint8_t* iv);

// True when `ctx` holds a key schedule (AesSetKey succeeded on it).
bool AesHasKey(const AesContext* ctx);

// The block cipher on one 16-byte block, in place (out-of-mode use: tests and key checks).
// Do nothing unless `ctx` holds a key (decryption also needs a mode below kAesOfb at setup).
void AesEncryptBlock(const AesContext* ctx, uint8_t* block);
void AesDecryptBlock(const AesContext* ctx, uint8_t* block);

}  // namespace crypto
