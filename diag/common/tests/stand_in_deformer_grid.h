// Builder of the stand-in for the deformer's built-in 81 x 81 grid.
//
// The calibrated grid of the real model is not available. The stand-in is a
// smooth, mildly barrel-shaped grid that keeps every value known of the
// original: its ranges and steps, the first five and the last source column
// of row 0, and the source rows of row 40 (744.02 to 744.97, symmetric about
// the middle column). It is not a calibration of any sensor.
//
// The kit ships its output as diag/common/data/is_deformer_grid.txt; the
// test beside this builder checks that the file is exactly what it builds
// (diag_write_stand_in_deformer_grid writes it again).
#pragma once

#include "diag/common/deformer_grid.h"

namespace diag::testing {

inline constexpr char kStandInDeformerGridComment[] =
    "Stand-in for the built-in 81 x 81 deformer grid: a smooth grid that keeps the\n"
    "known ranges and anchor values, NOT a calibration of any sensor.\n"
    "Written by diag_write_stand_in_deformer_grid (diag/common/tests).";

DeformerGrid BuildStandInDeformerGrid();

}  // namespace diag::testing
