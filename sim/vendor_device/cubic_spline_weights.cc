/*
 * Tabulates four blending weights per row on the first lookup and returns references into that one
 * table afterwards. Each weight is rounded by printing it as decimal text and parsing it back, so
 * the table holds the rounded values, not the exact polynomials.
 */
#include "sim/vendor_device/cubic_spline_weights.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sim::vendor_device {
namespace {

constexpr int kSplineSteps = 10000;
constexpr int kSplineRows = kSplineSteps + 2;

// The decimal value of seven significant digits nearest to `value`, as a double.
double SevenSignificantDigits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6e", value);
  return std::strtod(text, nullptr);
}

const std::vector<CubicSplineRow>& SplineRows() {
  static const std::vector<CubicSplineRow> rows = [] {
    std::vector<CubicSplineRow> built(kSplineRows);
    for (int k = 0; k < kSplineRows; ++k) {
      // Capping k gives rows 10000 and 10001 the same t = 1, with weights of about 0, 1/6, 2/3 and
      // 1/6.
      const double t = static_cast<double>(std::min(k, kSplineSteps)) / kSplineSteps;
      const double s = 1 - t;
      built[k] = {SevenSignificantDigits(s * s * s / 6),
                  SevenSignificantDigits((3 * t * t * t - 6 * t * t + 4) / 6),
                  SevenSignificantDigits((-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6),
                  SevenSignificantDigits(t * t * t / 6)};
    }
    return built;
  }();
  return rows;
}

}  // namespace

const CubicSplineRow& CubicSplineWeightsFor(double fraction) {
  // The multiplier is 10001, not 10000: 0.5 gives 5000.5, which truncates to row 5000.
  const int row = static_cast<int>(fraction * (kSplineSteps + 1));
  return SplineRows()[std::clamp(row, 0, kSplineRows - 1)];
}

}  // namespace sim::vendor_device
