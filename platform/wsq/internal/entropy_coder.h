// Run-length and Huffman coding of one block of quantization indices, and
// the byte-stuffed bit streams that carry it.
//
// Alphabet: 1..100 a run of that many zeros; 101/102 (+/-) and 103/104 an
// index with an 8- or 16-bit magnitude; 105/106 a zero run with an 8- or
// 16-bit length; 107..254 the index symbol - 180.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/wsq/internal/byte_reader.h"
#include "platform/wsq/internal/byte_writer.h"
#include "platform/wsq/internal/huffman_table.h"
#include "platform/wsq/wsq_types.h"

namespace platform::wsq::internal {

struct Token {
  uint8_t symbol;
  uint8_t extra_bits;  // 0, 8 or 16
  uint16_t extra;
};

// Tokens of a block's index sequence (trailing zeros included).
std::vector<Token> Tokenize(std::span<const int> indices);

void CountSymbols(std::span<const Token> tokens, std::array<uint32_t, 256>& counts);

// Appends the coded block, byte-stuffed and padded with one bits.
void WriteBlock(std::span<const Token> tokens, const HuffmanCodes& codes, ByteWriter& out);

// Decodes entropy data from `in` up to the marker that ends it, filling `out`
// in order (coefficients that the data does not reach stay as they are).
// Leaves `in` at that marker. Restart markers are skipped when `restarts`.
[[nodiscard]] WsqStatus ReadBlock(ByteReader& in, const HuffmanDecoder& decoder, bool restarts,
                                  std::span<int> out);

}  // namespace platform::wsq::internal
