// Byte helpers of the cipher tests: hex literals, seeded random buffers, zero completion.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace crypto_test {

using Bytes = std::vector<uint8_t>;

// Hex digits to bytes; spaces are ignored so long vectors can be grouped.
inline Bytes Hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char ch : text) {
    if (ch == ' ') continue;
    const int v = (ch >= '0' && ch <= '9')   ? ch - '0'
                  : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                                             : ch - 'A' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// `bytes` completed with zero bytes up to a multiple of `block`.
inline Bytes ZeroCompleted(Bytes bytes, size_t block) {
  bytes.resize((bytes.size() + block - 1) / block * block, 0);
  return bytes;
}

}  // namespace crypto_test
