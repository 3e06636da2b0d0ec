// Per-pixel rules and plane statistics of the fusion core, separate so that each difference
// between the family members can be checked on its own.
#pragma once

#include <cstdint>

#include "sensor/imaging/fusion_variant.h"

namespace sensor::imaging::internal {

// Half-resolution window of the fusion statistics: 9 x 9, centres 4 .. size - 5.
inline constexpr int kWindowRadius = 4;

// Consistency vote S of one half-resolution pixel: sign(Gh - Gm) sign(Ah - Am) alpha beta.
int ConsistencyVote(const FusionVariant& variant, int gh, int gm, int ah, int am);

// Blend weight w of half-resolution column x (before the brightness flag is applied it is the
// same for every pixel of the four).
int BlendWeight(const FusionVariant& variant, int am2, int t, int flag, int dark_level, int x);

// Darkness D of the sharpening step at full-resolution `column`, clamped to 0..255.
float SharpenDarkness(const FusionVariant& variant, int am2, int t, int column);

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
