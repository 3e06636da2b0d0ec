/*
 * Reduces sampled pixels to running sums in one pass, then derives variance or correlation from
 * them; no state is kept between calls, and callers must pass full 288 x 320 buffers.
 */
#include "sensor/camera_module/image_checks.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace sensor::camera_module {

Presence MeasurePresence(const uint8_t* image, int variance_threshold) {
  Presence p{0, 0};
  for (int cy : {80, 160, 240}) {
    for (int cx : {72, 144, 216}) {
      double s = 0, q = 0;
      for (int y = cy - 16; y <= cy + 14; y += 2) {
        for (int x = cx - 16; x <= cx + 14; x += 2) {
          const double v = image[y * kImageWidth + x];
          s += v;
          q += v * v;
        }
      }
      const double mean = s / 256;
      // Mean of squares minus squared mean: samples half 100, half 120 give 12200 - 12100 = 100.
      if (q / 256 - mean * mean >= variance_threshold) ++p.count;
      p.measure += mean;
    }
  }
  return p;
}

bool ImageChanged(const uint8_t* current, const uint8_t* previous) {
  // 160 rows times 72 columns; it must follow the loop bounds below.
  constexpr int64_t kSamples = 11520;
  int64_t sc = 0, sp = 0, scc = 0, spp = 0, scp = 0;
  for (int y = 80; y <= 239; ++y) {
    for (int x = 72; x <= 214; x += 2) {
      const int64_t c = current[y * kImageWidth + x], p = previous[y * kImageWidth + x];
      sc += c;
      sp += p;
      scc += c * c;
      spp += p * p;
      scp += c * p;
    }
  }
  const int64_t mean_c = sc / kSamples, mean_p = sp / kSamples;
  const auto isqrt = [](int64_t v) {
    return v <= 0 ? int64_t{0} : static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  };
  const int64_t sd_c = isqrt(scc / kSamples - mean_c * mean_c);
  const int64_t sd_p = isqrt(spp / kSamples - mean_p * mean_p);
  const int64_t cov = scp / kSamples - mean_c * mean_p;
  // A flat image has no correlation to divide by, so it counts as unchanged.
  if (sd_c * sd_p == 0) return false;
  // Division truncates: 50.9 percent still passes as changed, 51 does not; negative correlation
  // passes too.
  return cov * 100 / (sd_c * sd_p) <= 50;
}

}  // namespace sensor::camera_module
