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

// Tokens of a block cut into restart intervals of `interval` indices each
// (the last may be shorter): no zero run crosses an interval, so each one
// decodes on its own. `interval` 0 gives one piece.
std::vector<std::vector<Token>> TokenizeIntervals(std::span<const int> indices, size_t interval);

// Appends the coded block (or restart interval), byte-stuffed and padded
// with one bits.
void WriteBlock(std::span<const Token> tokens, const HuffmanCodes& codes, ByteWriter& out);

// Appends the restart marker that ends interval `n` (from 0) of a block:
// RST0..RST7 in turn.
void WriteRestartMarker(int n, ByteWriter& out);

// Decodes entropy data from `in` up to the marker that ends it, filling `out`
// in order (coefficients that the data does not reach stay as they are).
// Leaves `in` at that marker.
//
// With a `restart_interval` (indices per interval, 0 = none) the data must
// carry RST0, RST1, ... exactly where each full interval ends and nowhere
// else, and no zero run may cross one; the bit reader starts afresh after
// each. A block may still end at an interval boundary. Without one, a
// restart marker ends the block like any other marker.
[[nodiscard]] WsqStatus ReadBlock(ByteReader& in, const HuffmanDecoder& decoder,
                                  size_t restart_interval, std::span<int> out);

}  // namespace platform::wsq::internal
