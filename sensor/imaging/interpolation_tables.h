// The two fixed weight tables of the geometric correction, built on first use and immutable
// afterwards. Building is thread-safe (function-local statics); readers share the tables freely.
#pragma once

#include <array>
#include <cstdint>

namespace sensor::imaging {

// Uniform cubic B-spline weights: row k holds the four weights at t = k / 10000, each rounded to
// 7 significant digits; the last row repeats row 10000. Note the lookup below scales by 10001, not
// 10000: a fraction near 1 reaches the repeated last row.
inline constexpr int kBSplineRows = 10002;
using BSplineRow = std::array<double, 4>;
const std::array<BSplineRow, kBSplineRows>& BSplineWeights();
// Row for a fraction f in [0, 1): trunc(f x 10001), kept inside the table.
const BSplineRow& BSplineRowFor(float fraction);

// Lanczos-3 window: entry k holds L((k - 4095) / 1024), L(t) = sinc(t) sinc(t / 3) for |t| < 3
// and 0 elsewhere.
inline constexpr int kLanczosEntries = 8192;
const std::array<double, kLanczosEntries>& LanczosWindow();
// Weight for a distance t: entry trunc(1024 t) + 4096, kept inside the table.
double LanczosWeight(double distance);

// Normalised 5-tap interpolation of values at offsets -2..2 from the sample, the sample lying
// t past the middle one: sum(w_k v_k) / sum(w_k) with w_k the window at t + 2, t + 1, t, t - 1,
// t - 2 (computed as the middle value plus the normalised weighted deviations from it, so a flat
// neighbourhood reproduces its value exactly); the plain weighted sum when the weights add up to 0.
double LanczosInterpolate5(const double values[5], double t);

}  // namespace sensor::imaging
