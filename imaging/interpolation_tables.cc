#include "imaging/interpolation_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>

namespace sensor::imaging {
namespace {

// Rounds to 7 significant digits through the decimal form, so the table holds exactly the
// doubles nearest to the 7-digit decimal values.
double RoundTo7Digits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6e", value);
  return std::strtod(text, nullptr);
}

std::unique_ptr<std::array<BSplineRow, kBSplineRows>> MakeBSplineWeights() {
  auto table = std::make_unique<std::array<BSplineRow, kBSplineRows>>();
  for (int k = 0; k < kBSplineRows - 1; ++k) {
    const double t = k / 10000.0;
    const double t2 = t * t, t3 = t2 * t, s = 1.0 - t;
    (*table)[k] = {
        RoundTo7Digits(s * s * s / 6.0), RoundTo7Digits((3.0 * t3 - 6.0 * t2 + 4.0) / 6.0),
        RoundTo7Digits((-3.0 * t3 + 3.0 * t2 + 3.0 * t + 1.0) / 6.0), RoundTo7Digits(t3 / 6.0)};
  }
  (*table)[kBSplineRows - 1] = (*table)[kBSplineRows - 2];
  return table;
}

double Sinc(double t) {
  if (t == 0.0) return 1.0;
  const double x = std::numbers::pi * t;
  return std::sin(x) / x;
}

std::unique_ptr<std::array<double, kLanczosEntries>> MakeLanczosWindow() {
  auto table = std::make_unique<std::array<double, kLanczosEntries>>();
  for (int k = 0; k < kLanczosEntries; ++k) {
    const double t = (k - 4095) / 1024.0;
    (*table)[k] = std::fabs(t) < 3.0 ? Sinc(t) * Sinc(t / 3.0) : 0.0;
  }
  return table;
}

}  // namespace

const std::array<BSplineRow, kBSplineRows>& BSplineWeights() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static const auto* const table = MakeBSplineWeights().release();
  return *table;
}

const BSplineRow& BSplineRowFor(float fraction) {
  const float scaled = fraction * 10001.0f;
  int row = scaled > 0.0f ? static_cast<int>(std::min(scaled, 10001.0f)) : 0;
  return BSplineWeights()[row];
}

const std::array<double, kLanczosEntries>& LanczosWindow() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static const auto* const table = MakeLanczosWindow().release();
  return *table;
}

double LanczosWeight(double distance) { return LanczosWindowAt(LanczosWindow(), distance); }

double LanczosInterpolate5(const double values[5], double t) {
  return LanczosApply5(values, LanczosWeights5(LanczosWindow(), t));
}

}  // namespace sensor::imaging
