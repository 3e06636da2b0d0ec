// The image work of the type-2 model, device-free: the keystone correction
// of a 640 x 480 camera frame into the inverted 288 x 320 fingerprint image,
// the brightness formula, and the two tests the camera-module models share
// on a finished image: finger presence on nine sample windows and the
// image-change test against the previous capture.
#pragma once

#include <cstdint>

namespace sensor::type2 {

inline constexpr int kFrameWidth = 640, kFrameHeight = 480;
inline constexpr int kFrameBytes = kFrameWidth * kFrameHeight;  // 307200
inline constexpr int kImageWidth = 288, kImageHeight = 320;
inline constexpr int kImageBytes = kImageWidth * kImageHeight;  // 92160

// Corrects `frame` (kFrameBytes) into `image` (kImageBytes): 255 where the
// correction reads nothing, else 255 minus the bilinear sample. `vuz400e`
// picks the correction of that module variant.
void CorrectFrame(const uint8_t* frame, bool vuz400e, uint8_t* image);

struct Brightness {
  int register_value;
  int exposure;
};
// Register 48 value and exposure of brightness 0..255.
Brightness BrightnessSettings(int value, bool high_speed, bool windows9x);

// Finger presence on the 288 x 320 image: nine windows of 16 x 16 samples
// (every second pixel) centred at rows 80, 160, 240 and columns 72, 144,
// 216. `count` windows have a variance of at least `variance_threshold`;
// `measure` is the sum of the window means.
struct Presence {
  int count;
  double measure;
};
Presence MeasurePresence(const uint8_t* image, int variance_threshold);

// True when `current` differs enough from `previous` (both 288 x 320): over
// rows 80..239 and every second column 72..214, the integer correlation is at
// most 0.50 and neither image is flat.
bool ImageChanged(const uint8_t* current, const uint8_t* previous);

}  // namespace sensor::type2
