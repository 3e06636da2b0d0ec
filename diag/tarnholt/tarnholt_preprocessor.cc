/*
 * Compensates a frame against a stored background and puts it through a warp to give the image
 * shown. Process measures the raw frame, picks the path with or without background, then looks for
 * a warp that fits. Set the region before the subsampling, which divides the region already held,
 * and call Init after the background or subsampling changes, because Process reads the working
 * copy that Init builds.
 */
#include "diag/tarnholt/tarnholt_preprocessor.h"

#include <cmath>

#include "diag/tarnholt/compensate_background.h"

namespace diag::tarnholt {
namespace {

// Where the default warp's target starts inside its map.
constexpr double kDefaultWarpTargetOffset = 6;

bool SameSize(const CISImage& a, const CISImage& b) {
  return a.Width() == b.Width() && a.Height() == b.Height();
}

bool SourceSizeIs(const CISDeformer* warp, const CISImage& image) {
  return warp != nullptr && warp->SourceWidth() == image.Width() &&
         warp->SourceHeight() == image.Height();
}

CISImage White(const CISImage& like) {
  CISImage out(like.Width(), like.Height());
  out.Fill(255);
  return out;
}

}  // namespace

void TarnholtPreprocessor::SetBackground(const CISImage& background) {
  background_.SetResizable(true);
  if (background.Empty()) {
    background_.Free();
    return;
  }
  background_.CopyFrom(background);
}

void TarnholtPreprocessor::SetSubsampling(unsigned char subsampling) {
  subsampling_ = subsampling;
  if (subsampling_ > 1) {
    region_.left /= subsampling_;
    region_.top /= subsampling_;
    region_.right /= subsampling_;
    region_.bottom /= subsampling_;
  }
}

void TarnholtPreprocessor::Init() {
  // Freed first, so that an emptied background cannot leave the former working copy in use.
  working_background_.Free();
  if (background_.Empty()) return;
  if (subsampling_ < 2) {
    working_background_ = background_;
  } else if (!working_background_.Subsample(background_, subsampling_, 0)) {
    // A background the step does not divide has no working copy: frames
    // then take the path without background.
    working_background_.Free();
  }
}

bool TarnholtPreprocessor::ApplyBackground(const CISImage& background, const CISImage& frame,
                                           CISImage& output) const {
  const int w = frame.Width();
  const int h = frame.Height();
  if (region_.right > 0 && region_.bottom > 0) {
    // right and bottom are compared directly with the frame's width and height, so they act as a
    // size, with left and top as the place in the background. A gap under one pixel passes: 1250.5
    // matches 1250.
    if (std::fabs(region_.right - w) >= 1 || std::fabs(region_.bottom - h) >= 1) {
      output.Fill(255);
      return true;
    }
    const int x = static_cast<int>(region_.left);
    const int y = static_cast<int>(region_.top);
    // The sums are taken in 64 bits so they cannot overflow; a frame 1250 wide at x = 100 needs a
    // background at least 1350 wide.
    const bool inside = x >= 0 && y >= 0 && static_cast<int64_t>(x) + w <= background.Width() &&
                        static_cast<int64_t>(y) + h <= background.Height();
    if (!inside) return true;
    CISImage part;
    part.CopyRegion(background, x, y, w, h);
    CompensateBackground(part.Data(), frame.Data(), output.Data(), h, w, kGlobalStretchWeight,
                         kLocalStretchWeight, &workspace_);
    return true;
  }
  // Without a region there is no place to cut from, so only a background of exactly the frame's
  // size is used.
  if (SameSize(background, frame)) {
    CompensateBackground(background.Data(), frame.Data(), output.Data(), h, w, kGlobalStretchWeight,
                         kLocalStretchWeight);
  } else {
    output.Fill(255);
  }
  return true;
}

CISDeformer* TarnholtPreprocessor::ChooseWarp(const CISImage& image) const {
  // A warp without maps is chosen for any image size; a map warp must match the image's size, and
  // serves only subsampling 1, or 2 for the preview warp.
  if (warp_ != nullptr && warp_->Mode() != CISDeformer::kModeRemap) return warp_;
  if (subsampling_ == 1 && SourceSizeIs(warp_, image)) return warp_;
  if (subsampling_ == 2 && SourceSizeIs(preview_warp_, image)) return preview_warp_;
  return nullptr;
}

bool TarnholtPreprocessor::Warp(CISDeformer& warp, const CISImage& image, CISImage& output) const {
  if (warp.Mode() != CISDeformer::kModeRemap && output_width_ > 0 && output_height_ > 0) {
    output.Create(output_width_, output_height_);
  }
  return warp.Apply(image, output);
}

CISImage TarnholtPreprocessor::Process(const CISImage& frame) {
  // Measured before compensation, so mean and histogram describe the frame as it came.
  frame.GetMeanAndHistogram(&mean_, histogram_);
  CISImage output;
  const bool with_background =
      !working_background_.Empty() && working_background_.Width() >= frame.Width() &&
      working_background_.Height() >= frame.Height() && background_processing_;
  if (!with_background) {
    if (CISDeformer* warp = ChooseWarp(frame)) {
      if (Warp(*warp, frame, output)) return output;
    }
    return White(frame);
  }
  CISImage compensated(frame.Width(), frame.Height());
  ApplyBackground(working_background_, frame, compensated);
  if (CISDeformer* warp = ChooseWarp(compensated)) {
    // When the chosen warp refuses, the compensated image is shown; the default warp is tried only
    // when none was chosen.
    if (Warp(*warp, compensated, output)) return output;
    return compensated;
  }
  if (subsampling_ == 1 && default_warp_ != nullptr) {
    // Rescaled only for an image that differs from the warp's source size; a matching one uses the
    // warp as it stands.
    if (!SourceSizeIs(default_warp_, compensated)) {
      const _tag_is_rect target{kDefaultWarpTargetOffset, kDefaultWarpTargetOffset,
                                static_cast<double>(default_warp_->MapWidth()),
                                static_cast<double>(default_warp_->MapHeight())};
      default_warp_->Rescale(1.0f, region_, target, 1.0f);
    }
    if (Warp(*default_warp_, compensated, output)) return output;
  }
  return compensated;
}

}  // namespace diag::tarnholt
