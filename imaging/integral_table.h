// Integral tables: int32, (height + 1) rows of (width + 1) entries, row-major. Entry (r, c) is
// the sum of the pixels in rows 0..r-1 and columns 0..c-1, so any window sum costs four lookups:
//   sum(y0..y1, x0..x1) = T(y1+1, x1+1) - T(y0, x1+1) - T(y1+1, x0) + T(y0, x0).
// The builders also clear row 0 and column 0, so callers need not clear the table first.
// Sums wrap modulo 2^32 rather than overflow; images up to 8 million pixels stay exact.
#pragma once

#include <cstdint>

namespace sensor::imaging {

// Reads every byte as 0..255. Nothing is written when height or width is 0 or less.
void BuildIntegralTable(const uint8_t* image, int32_t* table, int height, int width);

// The same with every byte read as a two's-complement value -128..127 (200 counts -56): the
// fusion's consistency map holds signed votes.
void BuildIntegralTableSigned(const uint8_t* image, int32_t* table, int height, int width);

// Sum of rows y0..y1 and columns x0..x1 (inclusive) of an image of the given width.
inline int32_t WindowSum(const int32_t* table, int width, int y0, int x0, int y1, int x1) {
  const int stride = width + 1;
  return table[(y1 + 1) * stride + x1 + 1] - table[y0 * stride + x1 + 1] -
         table[(y1 + 1) * stride + x0] + table[y0 * stride + x0];
}

}  // namespace sensor::imaging
