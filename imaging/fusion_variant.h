// The differences between the members of the two-frame fusion family. One fusion core
// (exposure_fusion.h) runs every member; a member is nothing but one of these records. The
// module's own member is here; each model's member is kept with the models, in
// sensor/imaging/fusion_variant.h.
//
// The type-6 member differs in more places (a double-precision alpha, an odd width, a row-wise
// stretch, a different dark level and weight); those are further fields whose defaults leave the
// other members unchanged. Its corner whitening runs after the fusion, in the type-6 model.
#pragma once

namespace sensor::imaging {

struct FusionVariant {
  // Margins of the half-resolution statistics: ReplicateEdges(4, 4) after the local means of the
  // background and of A, after each pass of the structure map, and after the means of the local
  // minimum and maximum. Without it those margins keep their start values (255 for the background
  // and A means and the maximum mean; 0 for the structure map and the minimum mean).
  bool replicate_margins = false;
  // Consistency map: alpha is 2 while background mean - A mean is at most this, above it
  // (A mean - background mean + 80) / 16.
  int alpha_full_threshold = 31;
  // Range levels: k = (percent x N + 50) / 100 pixels are cut from each end of the histogram of
  // the local minimum mean.
  int range_level_percent = 5;
  // Brightness flag: blend only when the background is at least as bright as the corrected
  // frame; without it the blend always runs.
  bool brightness_flag = true;
  // Blend weight: max(255 - (255 - corrected A mean) x factor, 2 x structure).
  int weight_darkness_factor = 8;
  // Blend weight raised towards the left edge: w = min(w (50 + max(64 - x, 0)) / 50, 255).
  bool weight_left_boost = false;
  // Sharpening darkness: 2 x structure scaled by max(128 - column, 32) / 32, so the left edge is
  // sharpened less.
  bool sharpen_left_taper = false;

  // Fields of the type-6 member; their defaults are the rules of the members above.
  // Alpha above the threshold in double precision, max(0, (80 - (background mean - A mean)) / 16),
  // not truncated before the vote is.
  bool alpha_fractional = false;
  // ReplicateEdges of the consistency votes by this many columns and rows before its window sums
  // (0: none).
  int consistency_margin = 0;
  // First and last centre of the structure map's window sums, from each edge.
  int structure_margin = 8;
  // The level stretch of the corrected A mean fades out below the middle row and towards the
  // bottom.
  bool row_stretch = false;
  // Without any bright corrected A mean pixel the bright level is undefined: every local range
  // becomes 1.
  bool unit_range_without_bright = false;
  // Dark level = clamp(factor x v - offset, 0, 255), v the mean level of the dark,
  // structure-free parts of the corrected A mean.
  int dark_level_factor = 4;
  int dark_level_offset = 360;
  // Without the brightness flag: the blend weight is quartered when the background is darker than
  // the corrected frame.
  bool quarter_weight_when_darker = false;
  // The local gain g is truncated to an integer before it scales the range.
  bool integer_gain = false;
  // Blend weight from the row as well: darker rows and a darker range mean lower the weight at
  // the top, and it grows below row 84.
  bool row_weight = false;
  // The level stretch term needs at least this span between the two range levels.
  int stretch_min_span = 1;
};

// `GrayImage::FuseExposures` (the module's own member, used by the enhancement).
inline constexpr FusionVariant kModuleFusionVariant{};

}  // namespace sensor::imaging
