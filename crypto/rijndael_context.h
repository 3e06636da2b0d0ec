// Rijndael with a 256-bit block and a 256-bit key (14 rounds), the template cipher of
// encryption mode 0 and of the encrypted image dumps. This is not AES, which fixes the block at
// 128 bits. Buffers are enciphered in ECB mode, one 32-byte block after the other, after zero
// bytes are appended up to the next multiple of 32; deciphering keeps those zero bytes.
//
// A context is one plain record (no pointers) that its owner embeds or allocates; it holds the
// tables, generated at initialisation, and the key schedules. It has no lock: one thread at a
// time per context. Contexts share nothing, so distinct contexts may be used in parallel.
//
// Example:
//   crypto::RijndaelContext ctx;
//   crypto::InitRijndaelContext(&ctx);  // holds the process default key (not protection)
//   crypto::SetRijndaelKey(&ctx, key);  // 32 bytes
//   std::vector<uint8_t> out(crypto::RijndaelPaddedLength(&ctx, length));
//   crypto::RijndaelEncryptBuffer(&ctx, input, out.data(), length);
//
// Refused input never crashes: a null context, buffer or key, or a length of 0 or below, does
// nothing (buffer operations write nothing; RijndaelPaddedLength and RijndaelEncryptBuffer
// return 0). A length whose padded length would not fit an int is refused the same way.
#pragma once

#include <cstdint>

namespace crypto {

struct RijndaelContext {
  // Scratch area in which SetDefaultRijndaelKey assembles the default key (cleared after use).
  uint8_t key_area[32];
  // InvMixColumns coefficients 0x0B, 0x0D, 0x09, 0x0E.
  uint8_t inv_mix_coefficients[4];
  uint8_t sbox[256];
  uint8_t inv_sbox[256];
  uint8_t alog[256];  // powers of the generator 3 in GF(2^8)
  uint8_t log[256];   // discrete logarithm to base 3
  // For each x the bytes (2*S[x], S[x], S[x], 3*S[x]), first byte in the low-order bits.
  uint32_t forward_table[256];
  // For each x the bytes (14*Si[x], 9*Si[x], 13*Si[x], 11*Si[x]).
  uint32_t inverse_table[256];
  uint32_t round_constants[30];
  // For each column, the source column of rows 1, 2, 3 (ShiftRows and its inverse).
  uint8_t encryption_selectors[8][3];
  uint8_t decryption_selectors[8][3];
  uint32_t encryption_round_keys[120];  // Nb * (Nr + 1) words used
  uint32_t decryption_round_keys[120];  // equivalent inverse cipher
  int32_t nk;                           // key words: 8 here
  int32_t nb;                           // block words: 8 here
  int32_t nr;                           // rounds: max(Nb, Nk) + 6
};

inline constexpr int kRijndaelKeySize = 32;
inline constexpr int kRijndaelBlockSize = 32;

// Generates the tables and installs the process default key (default_template_key.h).
void InitRijndaelContext(RijndaelContext* ctx);

// Installs a 32-byte key (256-bit block and key). The key is copied; a null key does nothing.
void SetRijndaelKey(RijndaelContext* ctx, const uint8_t* key);

// Installs the process default key.
void SetDefaultRijndaelKey(RijndaelContext* ctx);

// The Rijndael key schedule for a block of `nb` and a key of `nk` 32-bit words (each 4, 6 or
// 8); SetRijndaelKey is the 8/8 case. Returns false, changing nothing, for other sizes or a
// null context or key. With nb = 4 the cipher is AES.
[[nodiscard]] bool ExpandRijndaelKey(RijndaelContext* ctx, int nb, int nk, const uint8_t* key);

// `length` rounded up to a multiple of the block (32 bytes); 0 for refused input.
int RijndaelPaddedLength(const RijndaelContext* ctx, int length);

// Zero-completes `length` input bytes to the padded length in `output` and enciphers them
// there; returns the padded length. `output` must hold the padded length; it may be `input`.
int RijndaelEncryptBuffer(RijndaelContext* ctx, const uint8_t* input, uint8_t* output, int length);

// Copies `length` input bytes into `output`, zero-completes them to the padded length and
// deciphers them there. `output` must hold the padded length; it may be `input`.
void RijndaelDecryptBuffer(RijndaelContext* ctx, const uint8_t* input, uint8_t* output, int length);

// One block of 4 * Nb bytes, in place.
void RijndaelEncryptBlock(RijndaelContext* ctx, uint8_t* block);
void RijndaelDecryptBlock(RijndaelContext* ctx, uint8_t* block);

}  // namespace crypto
