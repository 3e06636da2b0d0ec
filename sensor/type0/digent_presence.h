// Finger presence of the adapter-device model on a 280 x 320 image: a 3 x 3
// grid of windows, each sampled 5 x 5 (every second pixel), counts when its
// integer variance sum of squares - sum^2 / 25 reaches the threshold; a
// finger lies on the sensor when at least `count_threshold` windows count.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <span>

namespace sensor::type0 {

inline constexpr int kWindowRows[] = {106, 160, 213};
inline constexpr int kWindowColumns[] = {93, 140, 186};

int64_t WindowValue(std::span<const uint8_t> image, int centre_row, int centre_column);
int CountedWindows(std::span<const uint8_t> image, int variance_threshold);
bool FingerPresent(std::span<const uint8_t> image, int count_threshold, int variance_threshold);

}  // namespace sensor::type0
