// Canonical Huffman tables of the WSQ entropy coder, as stored in the stream
// (code counts per length and the symbols in code order), built from symbol
// counts, turned into codes for the encoder and into a decoder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::wsq::internal {

inline constexpr int kMaxCodeLength = 16;

struct HuffmanTable {
  std::array<uint8_t, kMaxCodeLength> bits{};  // bits[l - 1] = number of codes of length l
  std::vector<uint8_t> values;                 // symbols in order of their codes
};

// Optimal length-limited code for the symbol counts. A reserved code point
// keeps any code from being all one bits, so block padding never decodes.
HuffmanTable BuildHuffmanTable(const std::array<uint32_t, 256>& counts);

struct HuffmanCodes {
  std::array<uint16_t, 256> code{};
  std::array<uint8_t, 256> length{};  // 0: symbol has no code
};

// Codes of a table; nullopt when the counts overflow the code space.
std::optional<HuffmanCodes> AssignCodes(const HuffmanTable& table);

// Decodes codes of one table, reading bits from any source with
// `int NextBit()` returning 0/1, or a negative value to stop.
class HuffmanDecoder {
 public:
  // nullopt for a table whose counts overflow the code space or that lists
  // more symbols than its counts.
  static std::optional<HuffmanDecoder> Create(const HuffmanTable& table);

  // Symbol (0..255); -1 when no code of 16 bits or less matches; otherwise
  // the negative value from the bit source.
  template <typename BitSource>
  int Decode(BitSource& src) const {
    int32_t code = 0;
    for (int l = 0; l < kMaxCodeLength; ++l) {
      const int bit = src.NextBit();
      if (bit < 0) return bit;
      code = (code << 1) | bit;
      if (code <= max_code_[l]) return values_[value_index_[l] + code - min_code_[l]];
    }
    return -1;
  }

 private:
  std::array<int32_t, kMaxCodeLength> min_code_{};
  std::array<int32_t, kMaxCodeLength> max_code_{};  // -1: no codes of this length
  std::array<int32_t, kMaxCodeLength> value_index_{};
  std::vector<uint8_t> values_;
};

}  // namespace platform::wsq::internal
