// Encoding of the first-generation scanner's stream lines, as its firmware
// sends them: 393 data bytes (markers, header code, line number, 356
// inverted pixels, second marker, unused bytes), each sent as two stream
// bytes that carry a 4-bit value in their low bits and noise in their high
// bits.
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sim::type1 {

inline constexpr int kLinesPerCycle = 304;  // numbers 0 to 303, then 0 again
inline constexpr size_t kLineDataBytes = 393;
inline constexpr size_t kLineStreamBytes = 2 * kLineDataBytes;
inline constexpr size_t kPixelsPerLine = 356;

// The header code the firmware uses for a line number: 0xC7 for line 0,
// 0xAB for lines 1 and 2, and 0x9D, 0xB6, 0xDA in turn for the others.
uint8_t HeaderCodeFor(int number);

// The 393 data bytes of one line; `stored` are the 356 pixel bytes as sent
// (inverted gray).
std::array<uint8_t, kLineDataBytes> LineData(int number, uint8_t code,
                                             std::span<const uint8_t> stored);

// Appends `data` as stream bytes, with high nibbles taken from `noise`
// (a running state, so neighbouring lines differ).
void AppendNibbles(std::span<const uint8_t> data, uint32_t& noise, std::vector<uint8_t>& stream);

}  // namespace sim::type1
