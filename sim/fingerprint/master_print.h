// MasterPrint: everything known about one synthetic finger, before any
// impression is taken of it.
//
// The ridge field is positive on ridges and negative in valleys, smooth
// enough to sample between pixels; the minutiae are the ground truth found on
// its binarised pattern inside the finger outline. The skin marks (creases,
// scars, pores) are the finger's own and show on every impression.
#pragma once

#include <vector>

#include "sim/fingerprint/finger_shape.h"
#include "sim/fingerprint/grid.h"
#include "sim/fingerprint/minutia.h"
#include "sim/fingerprint/orientation_model.h"
#include "sim/fingerprint/ridge_period_model.h"
#include "sim/fingerprint/skin_marks.h"

namespace sim::fingerprint {

struct MasterPrint {
  FingerShape shape;
  OrientationModel orientation;
  RidgePeriodModel period;
  Grid<float> ridges;
  std::vector<Minutia> minutiae;
  SkinMarks marks;

  int width() const { return ridges.width(); }
  int height() const { return ridges.height(); }
};

}  // namespace sim::fingerprint
