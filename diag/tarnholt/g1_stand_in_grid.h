// The G1's warp grid pair: for each node of a 32 x 32 output grid, the
// position on the G1's image it is taken from.
//
// STAND-IN: the measured pair of the G1 optics is not available to this kit.
// The builder fits a smooth, monotone pair through the few rows known of it
// (the top and bottom rows of both tables and the first column of the row
// table), which have the shape and ranges any G1 pair has. Replace it with
// the measured pair when one exists.
#pragma once

#include "diag/common/deformer_grid.h"

namespace diag::tarnholt {

inline constexpr int kG1GridSize = 32;

// The stand-in pair (see above), built afresh on every call.
DeformerGrid BuildG1StandInGrid();

}  // namespace diag::tarnholt
