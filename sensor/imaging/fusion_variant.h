// The scanner models' members of the two-frame fusion family: each model's differences from
// the module's member as one record, run by the one fusion core of imaging/.
#pragma once

#include "imaging/fusion_variant.h"

namespace sensor::imaging {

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

// The type-6 frame fusion (odd widths are fine: the last column keeps what the caller put there).
inline constexpr FusionVariant kType6FusionVariant{
    .replicate_margins = true,
    .alpha_full_threshold = 47,
    .range_level_percent = 3,
    .brightness_flag = false,
    .weight_darkness_factor = 6,
    .alpha_fractional = true,
    .consistency_margin = 2,
    .structure_margin = 4,
    .row_stretch = true,
    .unit_range_without_bright = true,
    .dark_level_factor = 3,
    .dark_level_offset = 270,
    .quarter_weight_when_darker = true,
    .integer_gain = true,
    .row_weight = true,
    .stretch_min_span = 21,
};

}  // namespace sensor::imaging
