// Remap tables of the geometric correction: for every finished-image pixel, the column and row
// of the raw frame to sample. Built from a profile's calibration grid: the grid is extended by
// one extrapolated node on every side, sampled with cubic B-spline weights into a dense map
// (columns stored mirrored), and a window of the dense map is kept.
//
// Only the kept window is computed. The full dense map's last columns and rows would need grid
// nodes beyond the extended grid, so computing it whole reads past the grid; the window of a
// usable profile never does, and a profile whose window would is refused.
#pragma once

#include <vector>

#include "imaging/processing_profile.h"

namespace sensor::imaging {

struct RemapTables {
  int width = 0;
  int height = 0;
  std::vector<float> x;  // width x height source columns, row by row
  std::vector<float> y;  // width x height source rows
};

// Size of the dense map and the first kept column (n - output width - crop shift).
struct DenseMapLayout {
  int columns = 0;
  int rows = 0;
  int first_column = 0;
};

// False when the profile has no usable layout (no grid, fewer than 2 x 2 nodes, non-positive or
// absurd sizes and cells).
[[nodiscard]] bool DenseMapLayoutOf(const ProcessingProfile& profile, DenseMapLayout* layout);

// Fills `tables` (replacing what it held) from the profile. False, with `tables` untouched, when
// the profile has no usable layout, when the kept window leaves the dense map or needs grid nodes
// beyond the extended grid, or when the heap refuses.
[[nodiscard]] bool BuildRemapTables(const ProcessingProfile& profile, RemapTables* tables);

}  // namespace sensor::imaging
