// Constant tables of the AES block cipher, computed at compile time from the field arithmetic:
// the S-box and its inverse, four forward and four inverse round tables, the last-round S-box
// tables shifted into each byte position, the InvMixColumns tables of the decryption key
// schedule and the round constants. Words are in the state's byte order (row 0 in the low byte).
#pragma once

#include <array>
#include <cstdint>

#include "crypto/internal/gf256.h"

namespace crypto::internal {

struct AesTables {
  std::array<uint8_t, 256> sbox{};
  std::array<uint8_t, 256> inv_sbox{};
  // forward[k][x]: MixColumns of S[x] standing in row k of a column.
  std::array<std::array<uint32_t, 256>, 4> forward{};
  // inverse[k][x]: InvMixColumns of Si[x] standing in row k.
  std::array<std::array<uint32_t, 256>, 4> inverse{};
  // last[k][x] = S[x] in byte k; inv_last[k][x] = Si[x] in byte k.
  std::array<std::array<uint32_t, 256>, 4> last{};
  std::array<std::array<uint32_t, 256>, 4> inv_last{};
  // inv_mix[k][x]: InvMixColumns of x standing in row k (no S-box).
  std::array<std::array<uint32_t, 256>, 4> inv_mix{};
  std::array<uint32_t, 10> round_constants{};
};

// The affine transform of the S-box applied to b.
constexpr uint8_t SboxAffine(uint8_t b) {
  return static_cast<uint8_t>(b ^ RotateByteLeft(b, 1) ^ RotateByteLeft(b, 2) ^
                              RotateByteLeft(b, 3) ^ RotateByteLeft(b, 4) ^ 0x63);
}

constexpr AesTables MakeAesTables() {
  AesTables t;
  // Powers of the generator 3 give the inverses: x = 3^k has inverse 3^(255-k).
  std::array<uint8_t, 256> alog{};
  std::array<uint8_t, 256> log{};
  uint8_t power = 1;
  for (int i = 0; i < 255; ++i) {
    alog[i] = power;
    log[power] = static_cast<uint8_t>(i);
    power = static_cast<uint8_t>(power ^ GfDouble(power));
  }
  for (int x = 0; x < 256; ++x) {
    const uint8_t inverse = x == 0 ? 0 : alog[(255 - log[x]) % 255];
    t.sbox[x] = SboxAffine(inverse);
    t.inv_sbox[t.sbox[x]] = static_cast<uint8_t>(x);
  }
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = t.sbox[x];
    const uint8_t si = t.inv_sbox[x];
    const uint8_t v = static_cast<uint8_t>(x);
    const uint32_t f = PackWord(GfMultiply(s, 2), s, s, GfMultiply(s, 3));
    const uint32_t m =
        PackWord(GfMultiply(v, 14), GfMultiply(v, 9), GfMultiply(v, 13), GfMultiply(v, 11));
    const uint32_t i =
        PackWord(GfMultiply(si, 14), GfMultiply(si, 9), GfMultiply(si, 13), GfMultiply(si, 11));
    for (int k = 0; k < 4; ++k) {
      t.forward[k][x] = RotateLeft(f, 8 * k);
      t.inverse[k][x] = RotateLeft(i, 8 * k);
      t.inv_mix[k][x] = RotateLeft(m, 8 * k);
      t.last[k][x] = static_cast<uint32_t>(s) << (8 * k);
      t.inv_last[k][x] = static_cast<uint32_t>(si) << (8 * k);
    }
  }
  uint8_t rcon = 1;
  for (auto& word : t.round_constants) {
    word = rcon;
    rcon = GfDouble(rcon);
  }
  return t;
}

inline constexpr AesTables kAesTables = MakeAesTables();

}  // namespace crypto::internal
