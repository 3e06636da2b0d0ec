// The 31 x 31 calibration grid of the type-3 prism (GX: raw-style columns,
// GY: raw-style rows counted from the bottom), row-major.
//
// STAND-IN: the device's own grid values are not available to us. What is
// known is a set of anchors (row 0, row 15 and row 30 of both tables, the
// ranges and centres); this grid is a smooth field built through exactly
// those anchors, so it is a plausible prism geometry, not the real one:
//   - GX, per anchor row: a least-squares odd cubic in the column offset from
//     the middle column (723 there), plus a monotone cubic interpolation of
//     what the cubic misses at the anchors, so every anchor is hit exactly;
//   - GY: row 0 bowed from 7 (middle) to 14 (edges), row 15 flat at 406,
//     row 30 bowed from 897 to 911;
//   - every other row: the quadratic through rows 0, 15 and 30, per column.
// Built once on first use; the virtual scanner maps its prints through the
// same tables, so images line up with the model.
#pragma once

#include <array>

namespace sensor::type3 {

inline constexpr int kGridSide = 31;
inline constexpr int kGridPoints = kGridSide * kGridSide;  // 961
inline constexpr float kGridCentreX = 724.0f, kGridCentreY = 406.0f;

struct CalibrationGrid {
  std::array<float, kGridPoints> gx;
  std::array<float, kGridPoints> gy;
};

// The stand-in grid described above; thread-safe, built on the first call.
const CalibrationGrid& StandInGrid();

}  // namespace sensor::type3
