// Per-pixel rules and plane statistics of the fusion core, separate so that each difference
// between the family members can be checked on its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "imaging/fusion_variant.h"

namespace sensor::imaging::internal {

// Half-resolution window of the fusion statistics: 9 x 9, centres 4 .. size - 5.
inline constexpr int kWindowRadius = 4;

// Per-pixel rules, inline: they run for every half-resolution pixel.

// Consistency vote of one half-resolution pixel: the signs of the background's and of A's
// deviations from their local means, times alpha (how alike the two local means are) and beta
// (how far the background deviates from its mean).
inline int ConsistencyVote(const FusionVariant& variant, int background, int background_mean, int a,
                           int a_mean) {
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  const int deviation = std::abs(background - background_mean);
  const int beta = deviation <= 7 ? 0 : std::min(2, (deviation - 8) / 16);
  const int same_way = sign(background - background_mean) * sign(a - a_mean);
  const int darker = background_mean - a_mean;
  if (variant.alpha_fractional) {
    const double alpha =
        darker <= variant.alpha_full_threshold ? 2.0 : std::max(0.0, (80.0 - darker) / 16.0);
    return static_cast<int>(same_way * alpha * beta);
  }
  const int alpha = darker <= variant.alpha_full_threshold
                        ? 2
                        : std::max(0, (a_mean - background_mean + 80) / 16);
  return same_way * alpha * beta;
}

// Blend weight of the half-resolution pixel in column x.
inline int BlendWeight(const FusionVariant& variant, int a_mean, int structure, int flag,
                       int dark_level, int x) {
  const int brightness = std::clamp(
      std::max(255 - (255 - a_mean) * variant.weight_darkness_factor, 2 * structure), 0, 255);
  int w = flag * std::min(brightness, 255 - dark_level);
  if (variant.weight_left_boost) w = std::min(w * (50 + std::max(64 - x, 0)) / 50, 255);
  return w;
}

// Blend weight of the row-weighted member at half-resolution row y: the darker of a row-and-range
// limit and the darkness rule, at least twice the structure value, capped by the dark level,
// grown below row 84 and quartered when the background is darker than the corrected frame.
inline int RowBlendWeight(const FusionVariant& variant, int a_mean, int structure, int minimum_mean,
                          int dark_level, int y, bool quarter) {
  const float row_limit = 255.0f - static_cast<float>(std::max(0, 200 - y) + 200) *
                                       static_cast<float>(255 - minimum_mean) / 200.0f;
  const float darkness_limit =
      static_cast<float>(255 - (255 - a_mean) * variant.weight_darkness_factor);
  const float w0 =
      std::clamp(std::max(std::min(row_limit, darkness_limit), static_cast<float>(2 * structure)),
                 0.0f, 255.0f);
  int w = std::min(static_cast<int>(w0), 255 - dark_level);
  w = (std::max(0, y - 84) + 76) * w / 76;
  if (quarter) w /= 4;
  return std::min(w, 255);
}

// Darkness of the sharpening at full-resolution `column`, clamped to 0..255.
inline float SharpenDarkness(const FusionVariant& variant, int a_mean, int structure, int column) {
  const float structure_term = variant.sharpen_left_taper
                                   ? static_cast<float>(2 * structure) *
                                         static_cast<float>(std::max(128 - column, 32)) / 32.0f
                                   : static_cast<float>(2 * structure);
  const float d = std::max(static_cast<float>(255 - (255 - a_mean) * 6), structure_term);
  return std::clamp(d, 0.0f, 255.0f);
}

struct LevelPair {
  int lo;
  int hi;
};
// Levels of a half-resolution plane over the window centres: k = (percent x N + 50) / 100;
// lo = (smallest v whose count from 0 up to v exceeds k) - 1, at least 0; hi = (largest v whose
// count from 255 down to v exceeds k) + 1, at most 255. Without centres lo = 255, hi = 0.
LevelPair PlaneLevels(const uint8_t* plane, int half_width, int half_height, int percent);

// target := trunc(9 x 9 window sum / 81) at the window centres only, through `table` (room for
// (h + 1) x (w + 1) entries). Returns the plane's total (the table's last entry).
int64_t Mean9(const uint8_t* plane, uint8_t* target, int32_t* table, int half_width,
              int half_height);

}  // namespace sensor::imaging::internal
