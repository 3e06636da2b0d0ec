#include "imaging/picture_check.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace sensor::imaging {

int64_t RowLikenessPercent(const uint8_t* frame, int stride, int rows, FrameRegion region) {
  if (frame == nullptr || stride <= 0 || rows <= 1) return 100;
  const int top = std::max(region.top, 0);
  const int bottom = std::min(region.bottom, rows - 1);  // each row's partner lies below it
  const int left = std::max(region.left, 0);
  const int right = std::min(region.right, stride);
  int64_t n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int r = top; r < bottom; r += 2) {
    const uint8_t* row = frame + static_cast<size_t>(r) * stride;
    const uint8_t* below = row + stride;
    for (int c = left; c < right; c += 2) {
      const int64_t x = row[c], y = below[c];
      sx += x;
      sy += y;
      sxx += x * x;
      syy += y * y;
      sxy += x * y;
      ++n;
    }
  }
  if (n == 0) return 100;
  // In doubles: the sums of a large region overflow no 64-bit integer, but their products would.
  const double mean_x = static_cast<double>(sx) / n, mean_y = static_cast<double>(sy) / n;
  const double var_x = static_cast<double>(sxx) / n - mean_x * mean_x;
  const double var_y = static_cast<double>(syy) / n - mean_y * mean_y;
  // Less than a level of deviation is no variance: rounding alone leaves that much.
  if (var_x < 1.0 || var_y < 1.0) return 100;
  const double covariance = static_cast<double>(sxy) / n - mean_x * mean_y;
  return static_cast<int64_t>(100.0 * covariance / std::sqrt(var_x * var_y));
}

bool LooksLikePicture(const uint8_t* frame, int stride, int rows, FrameRegion region) {
  return RowLikenessPercent(frame, stride, rows, region) >= kLeastPictureRowLikenessPercent;
}

}  // namespace sensor::imaging
