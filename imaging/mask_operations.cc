#include "imaging/mask_operations.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sensor::imaging {

int ErodeMask(const uint8_t* const* source_rows, uint8_t* const* destination_rows, int width,
              int height, int radius) {
  if (width <= 0 || height <= 0) return 0;
  for (int y = 0; y < height; ++y) std::memset(destination_rows[y], 255, width);
  if (radius < 0 || 2 * radius >= height || 2 * radius >= width) return 0;

  // Separable form of "clear the square around every eligible zero": first mark, per row, the
  // pixels within `radius` columns of an eligible zero, then clear the pixels within `radius`
  // rows of a mark. Linear in the image size whatever the radius. Each pass remembers the
  // latest zero (mark) at or before target + radius; the target is covered when that one lies
  // no further than `radius` before it.
  std::vector<uint8_t> near_zero(static_cast<size_t>(width) * height, 0);
  for (int y = radius; y < height - radius; ++y) {
    const uint8_t* row = source_rows[y];
    uint8_t* marks = near_zero.data() + static_cast<size_t>(y) * width;
    int last_zero = -1 - 2 * radius - 1;
    for (int x = 0; x < width + radius; ++x) {
      if (x < width - radius && x >= radius && row[x] == 0) last_zero = x;
      const int target = x - radius;
      if (target >= 0 && target - last_zero <= radius) marks[target] = 1;
    }
  }
  std::vector<int> last_mark(width, -1 - 2 * radius - 1);
  for (int y = 0; y < height + radius; ++y) {
    if (y < height) {
      const uint8_t* marks = near_zero.data() + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x)
        if (marks[x]) last_mark[x] = y;
    }
    const int target = y - radius;
    if (target < 0) continue;
    for (int x = 0; x < width; ++x)
      if (target - last_mark[x] <= radius) destination_rows[target][x] = 0;
  }
  return 0;
}

void DilateMaskCross(const uint8_t* const* source_rows, uint8_t* const* destination_rows, int width,
                     int height) {
  if (width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y) std::memset(destination_rows[y], 0, width);
  for (int y = 1; y <= height - 2; ++y) {
    const uint8_t* above = source_rows[y - 1];
    const uint8_t* row = source_rows[y];
    const uint8_t* below = source_rows[y + 1];
    for (int x = 1; x <= width - 2; ++x) {
      if (row[x] || row[x - 1] || row[x + 1] || above[x] || below[x]) destination_rows[y][x] = 255;
    }
  }
}

int32_t RegionMeanGradient(const uint8_t* const* image_rows, const uint8_t* const* label_rows,
                           int width, int height, int label) {
  int64_t horizontal_sum = 0, vertical_sum = 0, horizontal_count = 0, vertical_count = 0;
  for (int y = 0; y <= height - 2; ++y) {
    for (int x = 0; x <= width - 2; ++x) {
      if (label_rows[y][x] != label) continue;
      const int value = image_rows[y][x];
      if (label_rows[y][x + 1] == label) {
        horizontal_sum += std::abs(value - image_rows[y][x + 1]);
        ++horizontal_count;
      }
      if (label_rows[y + 1][x] == label) {
        vertical_sum += std::abs(value - image_rows[y + 1][x]);
        ++vertical_count;
      }
    }
  }
  const int64_t horizontal = horizontal_count ? horizontal_sum / horizontal_count : 0;
  const int64_t vertical = vertical_count ? vertical_sum / vertical_count : 0;
  return static_cast<int32_t>((horizontal + vertical + 1) / 2);
}

}  // namespace sensor::imaging
