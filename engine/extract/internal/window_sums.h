// Running window sums over an image, row by row: per-column sums over a ring
// of 2 * radius + 2 rows of values and a running sum along each row, so the
// cost per pixel does not depend on the radius, the memory is a few rows,
// and a filter may write its result into the image it reads (each value is
// read once, before any write can reach its row).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace engine::internal {

template <int C>
using Values = std::array<int32_t, C>;

// Calls value(x, y, Values<C>&) once per pixel, in row-major order and at
// most radius + 1 rows ahead of the output, and out(x, y, sums, area) for
// every pixel in row-major order, where sums are the channel sums over the
// window of the given radius clipped at the border and area is the number
// of pixels inside it.
template <int C, typename Value, typename Out>
void ForEachWindowSum(int width, int height, int radius, Value value, Out out) {
  if (width <= 0 || height <= 0 || radius < 0) return;
  const int ring_rows = 2 * radius + 2;
  std::vector<Values<C>> ring(static_cast<size_t>(ring_rows) * width);
  std::vector<Values<C>> column(width, Values<C>{});
  auto slot = [&](int y) { return ring.data() + static_cast<size_t>(y % ring_rows) * width; };
  auto add_row = [&](int y) {
    Values<C>* r = slot(y);
    for (int x = 0; x < width; ++x) {
      value(x, y, r[x]);
      for (int c = 0; c < C; ++c) column[x][c] += r[x][c];
    }
  };
  auto remove_row = [&](int y) {
    const Values<C>* r = slot(y);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < C; ++c) column[x][c] -= r[x][c];
    }
  };
  // add_row(added) and remove_row(removed) in one pass over the columns
  // (the rows are 2 * radius + 1 apart, so in different ring slots).
  auto replace_row = [&](int added, int removed) {
    Values<C>* in = slot(added);
    const Values<C>* out = slot(removed);
    for (int x = 0; x < width; ++x) {
      value(x, added, in[x]);
      for (int c = 0; c < C; ++c) column[x][c] += in[x][c] - out[x][c];
    }
  };
  for (int y = 0; y <= std::min(radius, height - 1); ++y) add_row(y);
  for (int y = 0; y < height; ++y) {
    const int rows_in = std::min(y + radius, height - 1) - std::max(y - radius, 0) + 1;
    Values<C> s{};
    for (int x = 0; x <= std::min(radius, width - 1); ++x) {
      for (int c = 0; c < C; ++c) s[c] += column[x][c];
    }
    // Three stretches along the row: the window grows at the left edge,
    // slides through the middle, and shrinks at the right edge.
    const int slide_from = std::min(radius, width);
    const int slide_to = std::max(slide_from, width - radius - 1);
    const int full_columns = std::min(2 * radius + 1, width);
    for (int x = 0; x < slide_from; ++x) {
      const int columns_in = std::min(x + radius, width - 1) + 1;
      out(x, y, static_cast<const Values<C>&>(s), rows_in * columns_in);
      if (x + radius + 1 < width) {
        for (int c = 0; c < C; ++c) s[c] += column[x + radius + 1][c];
      }
    }
    const int full_area = rows_in * full_columns;
    for (int x = slide_from; x < slide_to; ++x) {
      out(x, y, static_cast<const Values<C>&>(s), full_area);
      for (int c = 0; c < C; ++c) s[c] += column[x + radius + 1][c] - column[x - radius][c];
    }
    for (int x = slide_to; x < width; ++x) {
      const int columns_in = width - std::max(x - radius, 0);
      out(x, y, static_cast<const Values<C>&>(s), rows_in * columns_in);
      if (x + radius + 1 < width) {
        for (int c = 0; c < C; ++c) s[c] += column[x + radius + 1][c];
      }
      if (x - radius >= 0) {
        for (int c = 0; c < C; ++c) s[c] -= column[x - radius][c];
      }
    }
    const bool adds = y + radius + 1 < height, removes = y - radius >= 0;
    if (adds && removes) {
      replace_row(y + radius + 1, y - radius);
    } else if (adds) {
      add_row(y + radius + 1);
    } else if (removes) {
      remove_row(y - radius);
    }
  }
}

// Window mean of an 8-bit image: out(x, y, mean).
template <typename Out>
void ForEachWindowMean(int width, int height, const uint8_t* const* image, int radius, Out out) {
  ForEachWindowSum<1>(
      width, height, radius, [image](int x, int y, Values<1>& v) { v[0] = image[y][x]; },
      [&out](int x, int y, const Values<1>& s, int area) { out(x, y, s[0] / area); });
}

}  // namespace engine::internal
