// CompensateBackground: turns a raw Tarnholt frame into a compensated image
// by relating it to a background taken without a finger. The frame is
// divided by the background after both are brought to a common brightness,
// and the quotient's contrast is then stretched globally and locally, with
// weights that fade out where the local background is already white.
//
// The work runs on a half-size grid (one cell per 2 x 2 block, sampled at
// the block's top-left pixel): 9 x 9 means of the quotient, their sliding
// 9 x 9 minimum and maximum, and 9 x 9 means of those, all from integral
// tables. Every output pixel of the block area then mixes its own quotient
// with the stretched values of its cell.
//
// Buffers: `background`, `frame` and `output` each hold `rows` rows of
// `columns` bytes (the layout images are stored in: rows = height,
// columns = width). Written: the 2 x (rows / 2) by 2 x (columns / 2) block
// area and, last, the first 10 rows set to 255; an odd last row or column
// keeps its old bytes. Frames under 18 x 18 have no interior for the 9 x 9
// windows: their output is a copy of the frame.
//
// Every quotient is defined: a non-positive divisor counts as 1 and a
// negative numerator as 0 (both occur only when the sampled means exceed
// 245). Work buffers live for one call, unless the caller lends a
// workspace: a per-frame caller keeps one, and the kernel then touches no
// fresh memory after the first frame (on the 2500 x 1500 frame that halves
// its time). Thread-safe: no shared state; a workspace serves one call at a
// time.
#pragma once

#include <cstdint>
#include <vector>

namespace diag::tarnholt {

// Weights the preprocessing passes: global and local contrast stretch.
inline constexpr float kGlobalStretchWeight = 0.35f;
inline constexpr float kLocalStretchWeight = 0.05f;

// Scratch memory of the kernel, kept between calls by its owner.
struct CompensationWorkspace {
  std::vector<uint8_t> grids;
  std::vector<int32_t> table;
};

void CompensateBackground(const uint8_t* background, const uint8_t* frame, uint8_t* output,
                          int rows, int columns, float global_weight, float local_weight,
                          CompensationWorkspace* workspace = nullptr);

}  // namespace diag::tarnholt
