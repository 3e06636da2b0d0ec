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

// Consistency vote S of one half-resolution pixel: sign(Gh - Gm) sign(Ah - Am) alpha beta.
inline int ConsistencyVote(const FusionVariant& variant, int gh, int gm, int ah, int am) {
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  const int deviation = std::abs(gh - gm);
  const int beta = deviation <= 7 ? 0 : std::min(2, (deviation - 8) / 16);
  if (variant.alpha_fractional) {
    const double alpha =
        gm - am <= variant.alpha_full_threshold ? 2.0 : std::max(0.0, (80.0 - (gm - am)) / 16.0);
    return static_cast<int>(sign(gh - gm) * sign(ah - am) * alpha * beta);
  }
  const int alpha = gm - am <= variant.alpha_full_threshold ? 2 : std::max(0, (am - gm + 80) / 16);
  return sign(gh - gm) * sign(ah - am) * alpha * beta;
}

// Blend weight w of the half-resolution pixel in column x.
inline int BlendWeight(const FusionVariant& variant, int am2, int t, int flag, int dark_level,
                       int x) {
  const int brightness =
      std::clamp(std::max(255 - (255 - am2) * variant.weight_darkness_factor, 2 * t), 0, 255);
  int w = flag * std::min(brightness, 255 - dark_level);
  if (variant.weight_left_boost) w = std::min(w * (50 + std::max(64 - x, 0)) / 50, 255);
  return w;
}

// Blend weight of the row-weighted member at half-resolution row y: the darker of a row-and-range
// limit and the darkness rule, at least 2 T, capped by the dark level, grown below row 84 and
// quartered when the background is darker than the corrected frame.
inline int RowBlendWeight(const FusionVariant& variant, int am2, int t, int mnm, int dark_level,
                          int y, bool quarter) {
  const float a1 = 255.0f - static_cast<float>(std::max(0, 200 - y) + 200) *
                                static_cast<float>(255 - mnm) / 200.0f;
  const float a2 = static_cast<float>(255 - (255 - am2) * variant.weight_darkness_factor);
  const float w0 = std::clamp(std::max(std::min(a1, a2), static_cast<float>(2 * t)), 0.0f, 255.0f);
  int w = std::min(static_cast<int>(w0), 255 - dark_level);
  w = (std::max(0, y - 84) + 76) * w / 76;
  if (quarter) w /= 4;
  return std::min(w, 255);
}

// Darkness D of the sharpening step at full-resolution `column`, clamped to 0..255.
inline float SharpenDarkness(const FusionVariant& variant, int am2, int t, int column) {
  const float structure =
      variant.sharpen_left_taper
          ? static_cast<float>(2 * t) * static_cast<float>(std::max(128 - column, 32)) / 32.0f
          : static_cast<float>(2 * t);
  const float d = std::max(static_cast<float>(255 - (255 - am2) * 6), structure);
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
