// The image work of the type-4 model, device-free. The camera frame
// (640 x 480) carries the picture in every second pixel of every second row:
// de-interlacing inverts it into a 320 x 240 half image (and rewrites the
// frame as 2 x 2 blocks of it). An adaptive variance test on the frame tells
// a finger; a cubic-convolution correction (fixed, or from the calibration
// offset stored in the module) turns the half image into the 288 x 320
// fingerprint image, which is then sharpened. The exposure control settles
// the textured brightness of the frame into 100..160.
#pragma once

#include <array>
#include <cstdint>

#include "sensor/camera_module/image_checks.h"

namespace sensor::type4 {

using camera_module::kFrameBytes;
using camera_module::kFrameHeight;
using camera_module::kFrameWidth;
using camera_module::kImageBytes;
using camera_module::kImageHeight;
using camera_module::kImageWidth;
inline constexpr int kHalfWidth = 320, kHalfHeight = 240;
inline constexpr int kHalfBytes = kHalfWidth * kHalfHeight;  // 76800

// half(r, c) = 255 - frame(2r, 2c + 1); the frame's 2 x 2 block at (2r, 2c)
// takes the same value.
void Deinterlace(uint8_t* frame, uint8_t* half);

struct FingerTest {
  std::array<int, 9> means{};
  std::array<int, 9> variances{};
  int threshold = 0;  // the adaptive variance threshold T
  int flat_count = 9;
  int textured_mean = 255;
  bool holds = false;
};
// On the de-interlaced frame, with the sensitivity's base threshold and the
// flat windows it allows.
FingerTest RunFingerTest(const uint8_t* frame, int base_threshold, int flat_allowed);

// Weights of the cubic-convolution kernel (a = -0.75) for the fraction t
// (0..127, in 1/128 pixel) at offsets -1, 0, +1, +2, in units of 1/256.
std::array<int, 4> CubicWeights(int t);

// Half image -> 288 x 320: fixed (filled with 200 first, flat clamp) or
// calibrated with offset o = (calibration value 1 + 1) / 2 (corner mask).
void CorrectFixed(const uint8_t* half, uint8_t* image);
void CorrectCalibrated(const uint8_t* half, int calibration_value1, uint8_t* image);

// Unsharp step on the 288 x 320 image, in place.
void Sharpen(uint8_t* image);

// Default exposure of a module (calibration value 0 when calibrated).
int DefaultExposure(bool calibrated, int calibration_value0);

// One frame's step of the exposure and gain control.
struct ExposureState {
  int exposure = 190;
  int gain = 60;
  int state = 2;  // -1 darker, 0 steady, 1 brighter, 2 undecided
  int previous_state = 2;
  int bright_frames = 0;
};
// Returns true when the exposure or gain changed (to be applied).
bool ExposureStep(const FingerTest& test, int default_exposure, ExposureState* s);

}  // namespace sensor::type4
