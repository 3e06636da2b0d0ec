/*
 * Turns a camera frame into the inverted, keystone-corrected fingerprint image, and a brightness
 * value into register and exposure settings. The correction walks the image and computes for each
 * pixel the frame position to sample, in sixteenths of a pixel. Positions outside the frame are
 * skipped, so those pixels keep the white that CorrectFrame fills in first.
 */
#include "sensor/type2/type2_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sensor::type2 {
namespace {

// Bilinear sample in 1/16 pixel, inverted. The neighbour to the right and
// below is held inside the frame: at its last column or row the correction
// would otherwise read past the frame.
uint8_t Sample(const uint8_t* frame, int x0, int fx, int y0, int fy) {
  const int x1 = std::min(x0 + 1, kFrameWidth - 1);
  const int y1 = std::min(y0 + 1, kFrameHeight - 1);
  const uint8_t* a = frame + static_cast<size_t>(y0) * kFrameWidth;
  const uint8_t* b = frame + static_cast<size_t>(y1) * kFrameWidth;
  const int top = (a[x1] * fx + a[x0] * (16 - fx)) >> 4;
  const int bottom = (b[x1] * fx + b[x0] * (16 - fx)) >> 4;
  const int v = (top * (16 - fy) + bottom * fy) >> 4;
  return static_cast<uint8_t>(255 - v);
}

void CorrectNormal(const uint8_t* frame, uint8_t* image) {
  for (int i = 0; i < kImageHeight; ++i) {
    // Row 319 gives y = 6960, which is frame row 435 with fraction 0.
    const int y = (i * (i + 6500) * 32) / 10000;
    const int y0 = y >> 4, fy = y & 15;
    if (y0 < 0 || y0 >= kFrameHeight) continue;
    for (int j = 0; j < kImageWidth; ++j) {
      const int x = ((4 * y0 + 18000) * 16 * (144 - j)) / 10000;
      // For j = 287 and y0 = 0, x is -4118: the shift rounds down to -258 and the mask leaves 10,
      // so the fraction stays within 0..15 left of the centre too.
      const int x0 = 320 + (x >> 4), fx = x & 15;
      if (x0 < 0 || x0 >= kFrameWidth) continue;
      image[i * kImageWidth + j] = Sample(frame, x0, fx, y0, fy);
    }
  }
}

void CorrectVuz400e(const uint8_t* frame, uint8_t* image) {
  for (int k = 0; k <= 313; ++k) {
    // Rows fill from 307 upwards as the frame row grows; k = 297 reaches frame row 480, so row 11
    // is the last one written.
    const int r = 307 - k;
    const int y = ((92400 + 15400 * k + (3 * (6 + k) * (6 + k)) / 2) * 16) / 10000;
    const int y0 = y >> 4, fy = y & 15;
    if (y0 < 0 || y0 >= kFrameHeight || r < 0) continue;
    for (int m = 0; m <= 253; ++m) {
      const int c = 270 - m;
      const int x = ((3 * y0 + 24000) * 16 * (127 - m)) / 10000;
      const int x0 = 320 + (x >> 4), fx = x & 15;
      if (x0 < 0 || x0 >= kFrameWidth) continue;
      image[r * kImageWidth + c] = Sample(frame, x0, fx, y0, fy);
    }
  }
}

}  // namespace

void CorrectFrame(const uint8_t* frame, bool vuz400e, uint8_t* image) {
  std::memset(image, 255, kImageBytes);
  if (vuz400e) {
    CorrectVuz400e(frame, image);
  } else {
    CorrectNormal(frame, image);
  }
}

Brightness BrightnessSettings(int v, bool high_speed, bool windows9x) {
  if (windows9x)
    return {.register_value = v <= 100 ? v / 10 : (v - 100) / 20 + 10, .exposure = 100000};
  // For example, 255 gives 155 / 12 + 10 = 22.
  return {.register_value = v <= 100 ? v / 6 : (v - 100) / 12 + 10,
          .exposure = high_speed ? 380000 : 100000};
}

}  // namespace sensor::type2
