// The weights of the uniform cubic B-spline as the optical scanners' host software tabulates
// them, for the virtual scanners that paint through a smoothed calibration grid: 10002 rows,
// row k at t = k / 10000 (the last row repeats t = 1), each weight given to seven significant
// digits; a fraction f in [0, 1) uses row trunc(f x 10001).
//
// Built once on first use, then immutable; any thread.
#pragma once

#include <array>

namespace sim::vendor_device {

// B0 = (1 - t)^3 / 6, B1 = (3t^3 - 6t^2 + 4) / 6, B2 = (-3t^3 + 3t^2 + 3t + 1) / 6, B3 = t^3 / 6.
using CubicSplineRow = std::array<double, 4>;

// The row a fraction in [0, 1) uses; fractions outside are held to the first or last row.
const CubicSplineRow& CubicSplineWeightsFor(double fraction);

}  // namespace sim::vendor_device
