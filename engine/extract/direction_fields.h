// Ridge-direction estimators (per 16-pixel block, per cell of a two-level
// grid, per pixel) and the two segmentation rules that mark background.
//
// Every estimator adds four absolute-difference sums of the pixels it covers
// (horizontal, 45-degree diagonal, vertical, 135-degree diagonal) and turns
// them into a direction code 0..119 (1.5-degree steps from +x toward +y, 127
// for none) and a weakness 0..255 (0 a perfectly clear direction) with one
// shared rule, EstimateDirection.
#pragma once

#include <cstdint>

#include "engine/extract/singular_points.h"

namespace engine {

inline constexpr uint8_t kNoDirection = 127;
inline constexpr uint8_t kBackgroundCode = 255;

// Window sums of the four directions; the diagonals already carry their
// 71 / 100 factor.
struct DirectionSums {
  int64_t s0 = 0;
  int64_t s45 = 0;
  int64_t s90 = 0;
  int64_t s135 = 0;
};

struct DirectionEstimate {
  uint8_t code = kNoDirection;
  uint8_t weakness = 255;
  int64_t strength = 0;  // the largest of the four sums, for contrast floors
};

// The direction rule shared by every estimator (no contrast floor). Without
// with_weakness the weakness stays 255 (saves a division per pixel).
DirectionEstimate EstimateDirection(const DirectionSums& sums, bool with_weakness = true);

// Per 16-pixel block with a 3 x 3-block window; codes and weakness are
// blocks_across x blocks_down arrays (row stride blocks_across).
void BlockDirectionField(int width, int height, uint8_t** image, int blocks_across, int blocks_down,
                         int block_size, uint8_t* codes, uint8_t* weakness, int block_contrast_min);

// Two-level grid (coarse 2 x 2 groups of cells and fine cells). `codes` gets
// the fine codes, `corrected` the fine codes replaced by the coarse ones where
// they disagree by more than 15 codes, `weakness` the fine weakness. All three
// are cells_across x cells_down arrays.
void GridDirectionField(int width, int height, uint8_t** image, int cells_across, int cells_down,
                        int cell_size, uint8_t* codes, uint8_t* corrected, uint8_t* weakness,
                        int block_contrast_min);

// Largest window radius of the per-pixel estimators: up to it every window
// sum stays small enough for 32-bit arithmetic in the direction rule. A
// larger radius is taken as this one.
inline constexpr int kMaxPixelDirectionRadius = 44;

// Per-pixel direction with a (2 * radius + 1)^2 window: writes the code of
// every pixel into `directions` and its weakness into `image`.
void PixelDirectionField(int width, int height, uint8_t** image, uint8_t** directions, int radius,
                         int pixel_contrast_min);

// As PixelDirectionField, but sums of windows clipped at the border are
// scaled up to a full window before the rule.
void PixelDirectionFieldNormalised(int width, int height, uint8_t** image, uint8_t** directions,
                                   int radius, int contrast_min);

// Per-pixel codes and weakness without contrast floor, for the smoothing
// stages. `codes` and/or `weakness` may be null; codes keep the bit 7 of
// `codes` when keep_background_bit is set.
void MeasurePixelDirections(int width, int height, uint8_t** image, int radius, uint8_t** codes,
                            bool keep_background_bit, uint8_t** weakness);

// Marks a block as background (code 255) when at most 4 blocks of its
// clipped 3 x 3 window have a weakness below block_weakness_max.
void SegmentBlocks(int blocks_across, int blocks_down, uint8_t* codes, const uint8_t* weakness,
                   int block_weakness_max);

// Marks background pixels (bit 7 of `directions`) by the share of clear
// pixels in their window, keeping pixels near singular points. Returns the
// mean weakness of the foreground, 255 when there is none.
int SegmentPixels(int width, int height, uint8_t** directions, uint8_t** weakness,
                  const SingularList& singular, int radius, int pixel_weakness_max);

}  // namespace engine
