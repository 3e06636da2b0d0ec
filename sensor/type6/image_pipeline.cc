/*
 * Turns a raw 640 x 480 frame into a 315 x 354 image and evaluates finished images. A frame is
 * corrected at full size, remapped, and only then copied out, so a failure leaves the output
 * buffer as it was. The processor's profile switches the optional steps. The preview sweep keeps
 * its flags and counter from image to image and expects the size the preview path produces.
 */
#include "sensor/type6/image_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imaging/exposure_fusion.h"
#include "imaging/gray_image.h"
#include "imaging/image_corrections.h"
#include "sensor/imaging/fusion_variant.h"
#include "sensor/liveness_net/fake_finger_score.h"
#include "sensor/result_codes.h"
#include "sensor/type6/frame_tests.h"

namespace sensor::type6 {
namespace {

using sensor::imaging::CImageProcessor;
using sensor::imaging::GrayImage;

bool ProducesImage(const CImageProcessor& processor) {
  int width = 0, height = 0;
  processor.GetOutputSize(&width, &height);
  return width == kImageWidth && height == kImageHeight;
}

// The raw-frame correction both paths share: the frame turned upside down and, when the profile
// asks for it, its shading corrected.
bool CorrectRaw(const CImageProcessor& processor, const uint8_t* raw, GrayImage& frame) {
  if (!frame.Assign(raw, kFrameWidth, kFrameHeight)) return false;
  frame.FlipVertical();
  const auto& profile = processor.profile();
  if (profile.shading_on) {
    sensor::imaging::CorrectShadingPolynomial(frame, frame, -0.0002f, 0.213f, 94.051f, -0.0019f,
                                              0.7676f, 95.244f, 16.0f, 190.0f);
  }
  return true;
}

// Undoes the flip made in CorrectRaw. It turns the caller's image in place, and that image must
// already measure 315 x 354.
void CopyOut(GrayImage& image, uint8_t* out) {
  image.FlipVertical();
  std::memcpy(out, image.data(), kImageBytes);
}

}  // namespace

bool ProcessFrame(CImageProcessor& processor, const uint8_t* raw, uint8_t* out) {
  if (!ProducesImage(processor)) return false;
  GrayImage frame;
  if (!CorrectRaw(processor, raw, frame)) return false;
  if (processor.profile().enhance_on) processor.Enhance(frame);
  GrayImage image;
  processor.Remap(frame, image);
  // CopyOut copies a fixed 111,510 bytes, so the size Remap really delivered is checked too, not
  // just the one the processor announced.
  if (image.width() != kImageWidth || image.height() != kImageHeight) return false;
  CopyOut(image, out);
  return true;
}

bool ProcessPreviewFrame(CImageProcessor& processor, const uint8_t* raw, uint8_t* out) {
  if (!ProducesImage(processor)) return false;
  GrayImage frame;
  if (!CorrectRaw(processor, raw, frame)) return false;
  const auto& profile = processor.profile();
  if (profile.enhance_on) processor.Enhance(frame);
  if (profile.radial_gain_on) processor.ApplyRadialGain(frame);
  GrayImage image;
  processor.Remap(frame, image);
  if (image.width() != kImageWidth || image.height() != kImageHeight) return false;
  sensor::imaging::NormalizeContrast(image);
  if (profile.sharpen_on) {
    GrayImage sharpened;
    sensor::imaging::SharpenBox3(image, sharpened);
    image = std::move(sharpened);
  }
  CopyOut(image, out);
  return true;
}

void WhitenCorners(uint8_t* image, int width, int height) {
  for (int r = 0; r < height; ++r) {
    uint8_t* row = image + static_cast<size_t>(r) * width;
    const double rise = static_cast<double>(height - 1 - r) / 380.0;
    for (int c = 0; c < width; ++c) {
      const int d = std::min(c, width - 1 - c);
      // Full strength where d / 46 + rise is at most 0.5, nothing from 1 on. In the bottom row
      // rise is 0, so d = 30 gives f = 0.696 and a floor of 166; a brighter pixel keeps its value.
      const double f = std::clamp(2.0 * ((1.0 - d / 46.0) - rise), 0.0, 1.0);
      row[c] = static_cast<uint8_t>(std::max<double>(row[c], 240.0 * f));
    }
  }
}

bool FuseFrames(const uint8_t* background, const uint8_t* first, const uint8_t* second,
                uint8_t* out, int height, int width, const FuseCoefficients& k, int raw_b,
                sensor::imaging::FusionWorkspace& workspace) {
  constexpr int kRampStart = 157;
  constexpr int kRampGain = 64;
  // Width comes before height here, the reverse of this function's parameters; swapped, they would
  // still compile.
  const sensor::imaging::FusionFrames frames{background, first, second, out, width, height};
  const sensor::imaging::FusionSettings settings{k.stretch,    k.detail,   k.sharpen, raw_b,
                                                 /*offset=*/0, kRampStart, kRampGain};
  if (!sensor::imaging::RunFusion(sensor::imaging::kType6FusionVariant, frames, settings,
                                  workspace))
    return false;
  WhitenCorners(out, width, height);
  return true;
}

void PreviewSweep::Step(const uint8_t* image, int* status, int* done, int* reference_exposure) {
  int e = 0, f = 255;
  for (int r = 7; r <= 339; ++r) {
    const uint8_t* row = image + static_cast<size_t>(r) * kImageWidth;
    for (int c = 14; c <= 287; ++c) {
      e = std::max<int>(e, row[c]);
      f = std::min<int>(f, row[c]);
    }
  }
  // Midpoint and spread of the extremes: 236 and 250 give h = 243 and m = 14, which counts as
  // white. A fully saturated image has h = 255 and does not.
  const double h = (e + f) * 0.5;
  const int m = std::abs(e - f);
  const bool white = 240 < h && h < 255;
  const bool black = 0 <= h && h < 20;
  // Black counts only on an image after the one that showed white. Both flags are set ahead of the
  // near-flat exit below, so a near-flat image can set them too.
  if (!white_seen) {
    if (white) {
      *status = 255;
      white_seen = true;
    }
  } else if (!black_seen && black) {
    *status = 0;
    black_seen = true;
  }
  constexpr int kLowestExposure = 2;
  if (m == 2 || m == 3) {
    if (white) {
      *status = 255;
      *reference_exposure = kLowestExposure;
    } else if (0 < h && h < 20) {
      *status = 0;
      *done = 1;
    }
    return;
  }
  if (!white_seen) return;
  // Until black is seen, an exposure already below 125 also drops to 2, whatever the image's
  // contrast.
  if (!black_seen && ((50 <= h && h <= 200 && m < 50) || *reference_exposure < 125)) {
    *reference_exposure = kLowestExposure;
    return;
  }
  if (!white && !black) return;
  // One counter for both directions: every fourth such call moves the exposure by 2.
  if (steps < 3) {
    ++steps;
    return;
  }
  steps = 0;
  *reference_exposure += white ? -2 : 2;
}

int FakeThreshold(int level) { return liveness_net::FakeFingerThreshold(level); }

int FakeVerdict(int level, int upper_score, int lower_score, int upper_result, int lower_result) {
  // The integer division drops a half before scaling: 583 and 580 give 581, so 58.1. A mean equal
  // to the threshold passes, but one half judged fake decides alone.
  const float mean = static_cast<float>((upper_score + lower_score) / 2) / 10.0f;
  const bool fake = static_cast<float>(FakeThreshold(level)) > mean ||
                    upper_result == sensor::kFakeFinger || lower_result == sensor::kFakeFinger;
  return fake ? sensor::kFakeFinger : 0;
}

}  // namespace sensor::type6
