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

// The same in two halves, for callers that apply one set of weights to many rows (inline: the
// geometric correction runs them for every pixel).
struct Lanczos5Weights {
  double w[5];
  double sum;
};

inline double LanczosWindowAt(const std::array<double, kLanczosEntries>& window, double distance) {
  const double scaled = 1024.0 * distance;
  // Distances beyond the window (|t| >= 3) read 0 anyway; clamping only keeps the index valid.
  if (!(scaled > -4096.0)) return window[0];
  if (scaled >= 4095.0) return window[kLanczosEntries - 1];
  return window[static_cast<int>(scaled) + 4096];
}

inline Lanczos5Weights LanczosWeights5(const std::array<double, kLanczosEntries>& window,
                                       double t) {
  Lanczos5Weights weights{{LanczosWindowAt(window, t + 2.0), LanczosWindowAt(window, t + 1.0),
                           LanczosWindowAt(window, t), LanczosWindowAt(window, t - 1.0),
                           LanczosWindowAt(window, t - 2.0)},
                          0.0};
  for (double w : weights.w) weights.sum += w;
  return weights;
}

inline double LanczosApply5(const double values[5], const Lanczos5Weights& weights) {
  if (weights.sum == 0.0) {
    double sum = 0.0;
    for (int k = 0; k < 5; ++k) sum += weights.w[k] * values[k];
    return sum;
  }
  // Weighted deviations from the middle value, normalised and added back: the same value as
  // sum(w v) / sum(w), but a flat neighbourhood gives its value exactly, where the plain ratio
  // can land a hair below it and truncate one level down.
  double deviation = 0.0;
  for (int k = 0; k < 5; ++k) deviation += weights.w[k] * (values[k] - values[2]);
  return values[2] + deviation / weights.sum;
}

}  // namespace sensor::imaging
