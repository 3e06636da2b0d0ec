/*
 * Counts the textured windows of a finished image and sums their brightness in one pass, keeping
 * no state between calls.
 */
#include "sensor/frame_pair/presence_windows.h"

#include <cstddef>

namespace sensor::frame_pair {
namespace {

constexpr int kPresenceHalf = 16;
// Samples of one window: every second pixel of 32 x 32.
constexpr double kPresenceSamples = 256.0;

}  // namespace

PresenceMeasure MeasurePresenceWindows(const uint8_t* image, const PresenceWindows& windows,
                                       double variance_threshold) {
  PresenceMeasure measure;
  for (int cy : windows.centres_y) {
    for (int cx : windows.centres_x) {
      double sum = 0.0, squares = 0.0;
      // A centre at 40 reads rows 24, 26 up to 54, which is 16; kPresenceSamples must change with
      // the half or the step.
      for (int y = cy - kPresenceHalf; y < cy + kPresenceHalf; y += 2) {
        for (int x = cx - kPresenceHalf; x < cx + kPresenceHalf; x += 2) {
          const double v = image[static_cast<size_t>(y) * windows.image_width + x];
          sum += v;
          squares += v * v;
        }
      }
      const double mean = sum / kPresenceSamples;
      // Mean of squares less squared mean: samples half 100, half 120 give 12200 - 12100 = 100.
      const double variance = squares / kPresenceSamples - mean * mean;
      if (variance >= variance_threshold) ++measure.windows;
      measure.mean_sum += mean;
    }
  }
  return measure;
}

}  // namespace sensor::frame_pair
