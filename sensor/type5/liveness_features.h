// The numbers by which the type-5 model compares the four frames of its multi-exposure set (A the
// brightest exposure, then B, C and D): difference images of B, C and D against A, how the C
// difference scales against the B difference (the gain ratio), percentiles of the C and D
// difference histograms above their peaks, and the bounding box of the joint (angle, magnitude)
// distribution of the C and D differences. The thresholds and the decision are the judgement's
// (liveness_judgement.h).
#pragma once

#include <cstdint>

namespace sensor::type5 {

struct LivenessFeatures {
  int32_t angle_start = 0;
  int32_t angle_end = 0;
  int32_t magnitude_start = 0;
  int32_t magnitude_end = 0;
  int32_t c_median = 0;
  int32_t d_median = 0;
  int32_t c_95th = 0;
  int32_t d_95th = 0;
  int32_t box_fill = 0;
  int32_t rows_above_profile = 0;
  double gain_ratio = 0.0;  // the C difference against the B difference
};

// Size of the angle/magnitude map the caller lends (256 x 256 bytes).
inline constexpr int kLivenessMapSize = 256 * 256;

// Computes the features of four width x height frames. B, C and D are overwritten with their
// difference images; A is only read. `map` holds at least kLivenessMapSize bytes; `setting` has
// no effect. Returns false, with the outputs untouched, for null pointers, a size below 1 or when
// the row tables cannot be allocated.
[[nodiscard]] bool ComputeLivenessFeatures(const uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d,
                                           uint8_t* map, int width, int height, int32_t setting,
                                           LivenessFeatures* features);

}  // namespace sensor::type5
