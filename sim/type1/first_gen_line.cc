/*
 * Builds one scan line as 393 data bytes around the stored pixels, then splits them into noisy
 * nibbles for the stream.
 */
#include "sim/type1/first_gen_line.h"

#include <algorithm>

namespace sim::type1 {

uint8_t HeaderCodeFor(int number) {
  if (number == 0) return 0xC7;
  if (number == 1 || number == 2) return 0xAB;
  static constexpr uint8_t kAnyCodes[] = {0x9D, 0xB6, 0xDA};
  return kAnyCodes[number % 3];
}

std::array<uint8_t, kLineDataBytes> LineData(int number, uint8_t code,
                                             std::span<const uint8_t> stored) {
  std::array<uint8_t, kLineDataBytes> line{};
  line[0] = 0xFF;
  line[1] = 0xFF;
  line[2] = 0x00;
  line[3] = code;
  // Six bits of the number in bits 1 to 6 of each byte; bits 0 and 7 carry
  // nothing.
  line[4] = static_cast<uint8_t>(((number >> 6) & 0x3F) << 1);
  line[5] = static_cast<uint8_t>((number & 0x3F) << 1);
  // Fills bytes 6 to 361; missing pixels stay 0 and extra ones are dropped.
  std::copy_n(stored.begin(), std::min(stored.size(), kPixelsPerLine), line.begin() + 6);
  line[362] = 0xFF;
  line[363] = 0xFF;
  line[364] = 0x00;
  line[365] = 0x80;
  // Unused bytes: values that can never form a marker.
  for (size_t k = 366; k < kLineDataBytes; ++k) line[k] = static_cast<uint8_t>(0x21 + k % 0x50);
  return line;
}

void AppendNibbles(std::span<const uint8_t> data, uint32_t& noise, std::vector<uint8_t>& stream) {
  for (uint8_t byte : data) {
    for (int half = 0; half < 2; ++half) {
      // Advances once per nibble, wrapping at 32 bits.
      noise = noise * 1664525u + 1013904223u;
      const uint8_t value = half == 0 ? byte >> 4 : byte & 0x0F;
      stream.push_back(static_cast<uint8_t>(((noise >> 24) & 0xF0) | value));
    }
  }
}

}  // namespace sim::type1
