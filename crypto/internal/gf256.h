// Arithmetic in GF(2^8) modulo the Rijndael polynomial x^8 + x^4 + x^3 + x + 1 (0x11B),
// usable at compile time so the AES tables can be constant data.
#pragma once

#include <cstdint>

namespace crypto::internal {

// Multiplication by x (the "double" of the field).
constexpr uint8_t GfDouble(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1B : 0x00));
}

// Shift-and-add multiplication; slow, meant for building tables.
constexpr uint8_t GfMultiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if ((b & 1) != 0) product ^= a;
    a = GfDouble(a);
    b >>= 1;
  }
  return product;
}

constexpr uint8_t RotateByteLeft(uint8_t x, int n) {
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }

// Packs four bytes into a word, the first byte in the low-order bits (the byte order of the
// cipher state: byte 4*i of a block is the low byte of word i).
constexpr uint32_t PackWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return static_cast<uint32_t>(b0) | (static_cast<uint32_t>(b1) << 8) |
         (static_cast<uint32_t>(b2) << 16) | (static_cast<uint32_t>(b3) << 24);
}

inline uint32_t LoadLe32(const uint8_t* p) { return PackWord(p[0], p[1], p[2], p[3]); }

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace crypto::internal
