// Finger presence of the first-generation scanner on a finished 280 x 320
// image: a 3 x 3 grid of windows, each sampled 16 x 16 (every second pixel),
// counts when its variance reaches the threshold; a finger lies on the
// sensor when at least `count_threshold` windows count.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <span>

namespace sensor::type1 {

inline constexpr int kWindowRows[] = {80, 160, 240};
inline constexpr int kWindowColumns[] = {70, 140, 210};

// Mean of the squares minus the square of the mean, over the window's 256
// samples (rows and columns centre - 16 to centre + 14 in steps of 2).
double WindowVariance(std::span<const uint8_t> image, int centre_row, int centre_column);
// Windows whose variance reaches `variance_threshold`.
int CountedWindows(std::span<const uint8_t> image, int variance_threshold);
bool FingerPresent(std::span<const uint8_t> image, int count_threshold, int variance_threshold);

}  // namespace sensor::type1
