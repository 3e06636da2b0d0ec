// The differences between the members of the two-frame fusion family. One fusion core
// (exposure_fusion.h) runs every member; a member is nothing but one of these records.
//
// The type-6 member differs in more places (a double-precision alpha, an odd width, a row-wise
// stretch, a different dark level and weight, corner whitening). Those become further fields
// whose defaults leave the members below unchanged, so adding it touches no existing record.
#pragma once

namespace sensor::imaging {

struct FusionVariant {
  // Margins of the half-resolution statistics: ReplicateEdges(4, 4) after the local means Gm and
  // Am, after each pass of the structure map T, and after the range means Mnm and Mxm. Without
  // it those margins keep their start values (255 for Gm, Am, Mxm; 0 for T and Mnm).
  bool replicate_margins = false;
  // Consistency map: alpha is 2 while Gm - Am is at most this, above it (Am - Gm + 80) / 16.
  int alpha_full_threshold = 31;
  // Range levels: k = (percent x N + 50) / 100 pixels are cut from each end of the Mnm histogram.
  int range_level_percent = 5;
  // Brightness flag: blend only when the background is at least as bright as the corrected
  // frame; without it the blend always runs.
  bool brightness_flag = true;
  // Blend weight: max(255 - (255 - Am2) x factor, 2 T).
  int weight_darkness_factor = 8;
  // Blend weight raised towards the left edge: w = min(w (50 + max(64 - x, 0)) / 50, 255).
  bool weight_left_boost = false;
  // Sharpening darkness: 2 T scaled by max(128 - column, 32) / 32, so the left edge is
  // sharpened less.
  bool sharpen_left_taper = false;
};

// `GrayImage::FuseExposures` (the module's own member, used by the enhancement).
inline constexpr FusionVariant kModuleFusionVariant{};

// The type-5 image composition.
inline constexpr FusionVariant kType5FusionVariant{
    .replicate_margins = true,
    .alpha_full_threshold = 31,
    .range_level_percent = 3,
    .brightness_flag = true,
    .weight_darkness_factor = 6,
};

// The type-7 frame fusion.
inline constexpr FusionVariant kType7FusionVariant{
    .replicate_margins = true,
    .alpha_full_threshold = 47,
    .range_level_percent = 3,
    .brightness_flag = false,
    .weight_darkness_factor = 6,
    .weight_left_boost = true,
    .sharpen_left_taper = true,
};

}  // namespace sensor::imaging
