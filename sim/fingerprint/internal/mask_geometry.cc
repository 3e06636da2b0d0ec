/*
 * Samples the mask at the point and at 16 directions on two rings around it, so pixels between the
 * probes go untested.
 */
#include "sim/fingerprint/internal/mask_geometry.h"

#include <cmath>
#include <numbers>

namespace sim::fingerprint::internal {

bool InsideWithMargin(const Grid<uint8_t>& mask, Point p, double margin) {
  auto set = [&](double x, double y) {
    return mask.Get(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), 0) != 0;
  };
  if (!set(p.x, p.y)) return false;
  constexpr int kProbes = 16;
  for (int k = 0; k < kProbes; ++k) {
    const double a = 2 * std::numbers::pi * k / kProbes;
    // Radii are margin, then margin / 2; a margin of 0 or less leaves only the centre test.
    for (double r = margin; r > 0; r -= margin / 2) {
      if (!set(p.x + r * std::cos(a), p.y + r * std::sin(a))) return false;
    }
  }
  return true;
}

}  // namespace sim::fingerprint::internal
