// Small shared helpers for smooth ramps and margins inside masks.
#pragma once

#include <algorithm>
#include <cstdint>

#include "sim/fingerprint/grid.h"
#include "sim/fingerprint/point.h"

namespace sim::fingerprint::internal {

// 0 below 0, 1 above 1, a smooth cubic in between (no kinks in the field it
// shapes, so no visible seams).
inline double SmoothStep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// True when `p` and every point of circles up to `margin` pixels around it
// lie on set pixels of `mask`: a minutia there is not cut by the mask's edge.
bool InsideWithMargin(const Grid<uint8_t>& mask, Point p, double margin);

}  // namespace sim::fingerprint::internal
