// The tests the camera-module models share, device-free: finger presence on
// nine sample windows and the image-change test a single capture makes
// against the previous capture's image (so that a finger left where it was
// is not taken again), both on the 288 x 320 finished image of types 2 and 4.
#pragma once

#include <cstdint>

namespace sensor::camera_module {

// The camera frame and the finished fingerprint image of types 2 and 4.
inline constexpr int kFrameWidth = 640, kFrameHeight = 480;
inline constexpr int kFrameBytes = kFrameWidth * kFrameHeight;  // 307200
inline constexpr int kImageWidth = 288, kImageHeight = 320;
inline constexpr int kImageBytes = kImageWidth * kImageHeight;  // 92160

// Finger presence on the 288 x 320 image: nine windows of 16 x 16 samples
// (every second pixel) centred at rows 80, 160, 240 and columns 72, 144,
// 216. `count` windows have a variance of at least `variance_threshold`;
// `measure` is the sum of the window means.
struct Presence {
  int count;
  double measure;
};
[[nodiscard]] Presence MeasurePresence(const uint8_t* image, int variance_threshold);

// True when `current` differs enough from `previous` (both 288 x 320): over
// rows 80..239 and every second column 72..214, the integer correlation is at
// most 0.50 and neither image is flat.
[[nodiscard]] bool ImageChanged(const uint8_t* current, const uint8_t* previous);

}  // namespace sensor::camera_module
