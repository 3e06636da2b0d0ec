// The image work of the type-2 model, device-free: the keystone correction
// of a 640 x 480 camera frame into the inverted 288 x 320 fingerprint image
// and the brightness formula. The presence and image-change tests on the
// finished image are the camera-module core's (image_checks.h).
#pragma once

#include <cstdint>

#include "sensor/camera_module/image_checks.h"

namespace sensor::type2 {

using camera_module::kFrameBytes;
using camera_module::kFrameHeight;
using camera_module::kFrameWidth;
using camera_module::kImageBytes;
using camera_module::kImageHeight;
using camera_module::kImageWidth;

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

// The presence and image-change tests the camera-module models share.
using camera_module::ImageChanged;
using camera_module::MeasurePresence;
using camera_module::Presence;

}  // namespace sensor::type2
