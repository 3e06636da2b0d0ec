// Cubic B-spline weights at 10,001 steps of the fraction t, looked up per
// pixel when the geometry maps are built instead of evaluating the cubics.
#pragma once

#include <array>
#include <vector>

namespace sensor::type3 {

inline constexpr int kSplineSteps = 10001;
inline constexpr int kSplineEntries = kSplineSteps + 1;  // entries 10000 and 10001 both hold t = 1

// weight[c][i] = Bc(min(i, 10000) / 10000), stored to seven significant
// digits: B0 = (1-t)^3/6, B1 = (3t^3 - 6t^2 + 4)/6, B2 = (-3t^3 + 3t^2 + 3t + 1)/6,
// B3 = t^3/6.
struct SplineWeights {
  std::array<std::vector<double>, 4> weight;
};

// Thread-safe, built on the first call.
const SplineWeights& CubicSplineWeights();

}  // namespace sensor::type3
