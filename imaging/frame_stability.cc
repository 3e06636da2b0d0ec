/*
 * Gathers five integer sums in one pass over both windows, derives means, variances and covariance
 * from them, and compares the resulting percentage with the caller's threshold.
 */
#include "imaging/frame_stability.h"

#include <cmath>
#include <cstddef>

namespace sensor::imaging {

int64_t FrameCorrelationPercent(const uint8_t* image1, const uint8_t* image2, int width,
                                int height) {
  if (image1 == nullptr || image2 == nullptr || width <= 0 || height <= 0) return 100;
  const int window_width = width / 2, window_height = height / 2;
  const int top = height / 4, left = width / 4;
  const int64_t n = int64_t{window_width} * window_height;
  const int64_t samples = n / 2;
  if (samples == 0) return 100;
  int64_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  // Every second byte of the window as if it were copied out row after row: with an odd window
  // width the sampled columns alternate from row to row.
  for (int64_t k = 0; k + 1 < n; k += 2) {
    // k runs over the window pixels row by row. At width 6 the window is 3 wide, so k = 0, 2, 4
    // reads window columns 0 and 2, then column 1 of the next row.
    const size_t p = static_cast<size_t>(top + k / window_width) * width +
                     static_cast<size_t>(left + k % window_width);
    const int64_t x = image1[p], y = image2[p];
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }
  const int64_t mx = sx / samples, my = sy / samples;
  // Truncating the mean first cannot make a variance negative, so the square roots below are
  // defined.
  const int64_t vx = sxx / samples - mx * mx, vy = syy / samples - my * my;
  const int64_t dx = static_cast<int64_t>(std::sqrt(static_cast<double>(vx)));
  const int64_t dy = static_cast<int64_t>(std::sqrt(static_cast<double>(vy)));
  if (dx * dy == 0) return 100;
  // Covariance 10 with deviations 3 and 3 gives 1000 / 9 = 111.
  return (sxy / samples - mx * my) * 100 / (dx * dy);
}

int IsFrameStable(const uint8_t* image1, const uint8_t* image2, int threshold_percent, int width,
                  int height) {
  return FrameCorrelationPercent(image1, image2, width, height) >= threshold_percent ? 1 : 0;
}

}  // namespace sensor::imaging
