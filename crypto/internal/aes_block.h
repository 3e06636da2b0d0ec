// The AES block transform on four state words, inlined into the mode loops. The round keys are
// passed as a pointer to a working copy so the compiler knows that output stores cannot change
// them.
#pragma once

#include <cstdint>
#include <cstring>

#include "crypto/internal/aes_tables.h"
#include "crypto/internal/gf256.h"

namespace crypto::internal {

struct AesBlock {
  uint32_t w[4];
};

inline AesBlock LoadBlock(const uint8_t* p) {
  return {{LoadLe32(p), LoadLe32(p + 4), LoadLe32(p + 8), LoadLe32(p + 12)}};
}

// Loads the block at p, of which only `available` bytes (1..16) exist; the rest reads as zero.
inline AesBlock LoadPartialBlock(const uint8_t* p, int available) {
  if (available >= 16) return LoadBlock(p);
  uint8_t padded[16] = {};
  std::memcpy(padded, p, static_cast<size_t>(available));
  return LoadBlock(padded);
}

inline void StoreBlock(uint8_t* p, const AesBlock& b) {
  for (int i = 0; i < 4; ++i) StoreLe32(p + 4 * i, b.w[i]);
}

inline AesBlock Xor(const AesBlock& a, const AesBlock& b) {
  return {{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2], a.w[3] ^ b.w[3]}};
}

inline uint32_t Byte(uint32_t word, int k) { return (word >> (8 * k)) & 0xFF; }

// One table round, written out so the state stays in registers: output column c takes row k
// from column c + k (encryption) or c - k (decryption), each byte through table k.
inline AesBlock ForwardRound(const std::array<std::array<uint32_t, 256>, 4>& t, const AesBlock& s,
                             const uint32_t* rk) {
  const uint32_t* a = s.w;
  return {{t[0][Byte(a[0], 0)] ^ t[1][Byte(a[1], 1)] ^ t[2][Byte(a[2], 2)] ^ t[3][Byte(a[3], 3)] ^
               rk[0],
           t[0][Byte(a[1], 0)] ^ t[1][Byte(a[2], 1)] ^ t[2][Byte(a[3], 2)] ^ t[3][Byte(a[0], 3)] ^
               rk[1],
           t[0][Byte(a[2], 0)] ^ t[1][Byte(a[3], 1)] ^ t[2][Byte(a[0], 2)] ^ t[3][Byte(a[1], 3)] ^
               rk[2],
           t[0][Byte(a[3], 0)] ^ t[1][Byte(a[0], 1)] ^ t[2][Byte(a[1], 2)] ^ t[3][Byte(a[2], 3)] ^
               rk[3]}};
}

inline AesBlock InverseRound(const std::array<std::array<uint32_t, 256>, 4>& t, const AesBlock& s,
                             const uint32_t* rk) {
  const uint32_t* a = s.w;
  return {{t[0][Byte(a[0], 0)] ^ t[1][Byte(a[3], 1)] ^ t[2][Byte(a[2], 2)] ^ t[3][Byte(a[1], 3)] ^
               rk[0],
           t[0][Byte(a[1], 0)] ^ t[1][Byte(a[0], 1)] ^ t[2][Byte(a[3], 2)] ^ t[3][Byte(a[2], 3)] ^
               rk[1],
           t[0][Byte(a[2], 0)] ^ t[1][Byte(a[1], 1)] ^ t[2][Byte(a[0], 2)] ^ t[3][Byte(a[3], 3)] ^
               rk[2],
           t[0][Byte(a[3], 0)] ^ t[1][Byte(a[2], 1)] ^ t[2][Byte(a[1], 2)] ^ t[3][Byte(a[0], 3)] ^
               rk[3]}};
}

// Encrypts one block with `Nr` rounds of the schedule `rk` (4 * (Nr + 1) words); the rounds
// are unrolled for each key size.
template <int Nr>
inline AesBlock AesEncryptRounds(const uint32_t* rk, const AesBlock& in) {
  const AesTables& t = kAesTables;
  AesBlock s = Xor(in, {{rk[0], rk[1], rk[2], rk[3]}});
#pragma GCC unroll 14
  for (int round = 1; round < Nr; ++round) s = ForwardRound(t.forward, s, rk + 4 * round);
  return ForwardRound(t.last, s, rk + 4 * Nr);
}

// Decrypts one block with the equivalent-inverse-cipher schedule `rk`.
template <int Nr>
inline AesBlock AesDecryptRounds(const uint32_t* rk, const AesBlock& in) {
  const AesTables& t = kAesTables;
  AesBlock s = Xor(in, {{rk[0], rk[1], rk[2], rk[3]}});
#pragma GCC unroll 14
  for (int round = 1; round < Nr; ++round) s = InverseRound(t.inverse, s, rk + 4 * round);
  return InverseRound(t.inv_last, s, rk + 4 * Nr);
}

inline AesBlock AesEncryptWords(const uint32_t* rk, int nr, const AesBlock& in) {
  switch (nr) {
    case 12:
      return AesEncryptRounds<12>(rk, in);
    case 14:
      return AesEncryptRounds<14>(rk, in);
    default:
      return AesEncryptRounds<10>(rk, in);
  }
}

inline AesBlock AesDecryptWords(const uint32_t* rk, int nr, const AesBlock& in) {
  switch (nr) {
    case 12:
      return AesDecryptRounds<12>(rk, in);
    case 14:
      return AesDecryptRounds<14>(rk, in);
    default:
      return AesDecryptRounds<10>(rk, in);
  }
}

}  // namespace crypto::internal
