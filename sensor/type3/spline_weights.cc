/*
 * Tabulates the four cubic weights once and hands out the same read-only table afterwards.
 */
#include "sensor/type3/spline_weights.h"

#include <cstdio>
#include <cstdlib>

namespace sensor::type3 {
namespace {

// Seven significant digits, as the tables were always stored.
double SevenDigits(double v) {
  // One digit before the point and six after make seven; the round trip through text drops the
  // rest.
  char text[32];
  std::snprintf(text, sizeof text, "%.6e", v);
  return std::strtod(text, nullptr);
}

SplineWeights BuildSplineWeights() {
  SplineWeights w;
  for (auto& table : w.weight) table.resize(kSplineEntries);
  for (int i = 0; i < kSplineEntries; ++i) {
    const double t = (i < 10000 ? i : 10000) / 10000.0;
    const double t2 = t * t, t3 = t2 * t;
    // At t = 0 the four weights are 1/6, 4/6, 1/6 and 0.
    w.weight[0][i] = SevenDigits((1 - t) * (1 - t) * (1 - t) / 6);
    w.weight[1][i] = SevenDigits((3 * t3 - 6 * t2 + 4) / 6);
    w.weight[2][i] = SevenDigits((-3 * t3 + 3 * t2 + 3 * t + 1) / 6);
    w.weight[3][i] = SevenDigits(t3 / 6);
  }
  return w;
}

}  // namespace

const SplineWeights& CubicSplineWeights() {
  static const SplineWeights weights = BuildSplineWeights();
  return weights;
}

}  // namespace sensor::type3
