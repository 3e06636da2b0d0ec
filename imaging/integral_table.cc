/*
 * Both public builders share one single-pass template and differ only in how a byte is read; each
 * table row is built from the finished row above it.
 */
#include "imaging/integral_table.h"

#include <cstddef>

namespace sensor::imaging {
namespace {

template <typename Pixel>
void BuildTable(const uint8_t* image, int32_t* table, int height, int width) {
  if (height <= 0 || width <= 0) return;
  const size_t stride = static_cast<size_t>(width) + 1;
  // Row 0 serves as `above` for the first image row, so it must be zero before the loop.
  for (size_t c = 0; c < stride; ++c) table[c] = 0;
  for (int r = 1; r <= height; ++r) {
    const uint8_t* source = image + static_cast<size_t>(r - 1) * width;
    const int32_t* above = table + (r - 1) * stride;
    int32_t* row = table + r * stride;
    row[0] = 0;
    // Unsigned arithmetic: a sum beyond int32 wraps instead of being undefined.
    uint32_t running = 0;
    for (int c = 1; c <= width; ++c) {
      // Byte 200 adds 200 as uint8_t; as int8_t it adds 2^32 - 56, which wraps to subtracting 56.
      running += static_cast<uint32_t>(static_cast<int32_t>(static_cast<Pixel>(source[c - 1])));
      // For pixels 1 2 over 3 4, the last entry is 3 from above plus running 7, giving 10.
      row[c] = static_cast<int32_t>(static_cast<uint32_t>(above[c]) + running);
    }
  }
}

}  // namespace

void BuildIntegralTable(const uint8_t* image, int32_t* table, int height, int width) {
  BuildTable<uint8_t>(image, table, height, width);
}

void BuildIntegralTableSigned(const uint8_t* image, int32_t* table, int height, int width) {
  BuildTable<int8_t>(image, table, height, width);
}

}  // namespace sensor::imaging
