// Finger presence on a finished frame-pair image: nine 16 x 16 windows, sampled every second
// pixel, each counting when its variance reaches the sensitivity's threshold.
#pragma once

#include <cstdint>

#include "sensor/frame_pair/frame_pair_traits.h"

namespace sensor::frame_pair {

struct PresenceMeasure {
  int windows = 0;        // windows at or above the variance threshold
  double mean_sum = 0.0;  // sum of the nine window means (the image's brightness)
};

// `image` must cover every window (the centres lie 16 pixels or more inside it).
PresenceMeasure MeasurePresenceWindows(const uint8_t* image, const PresenceWindows& windows,
                                       double variance_threshold);

}  // namespace sensor::frame_pair
