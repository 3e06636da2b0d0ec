/*
 * Synthesises the calibration grid from a few known points instead of loading a measured one.
 * Three rows are modelled first: the x values as an odd cubic plus an interpolated residual, the y
 * values as a shallow parabola. A quadratic through those three rows then fills the rows between
 * them. The grid is built on the first request and shared from then on.
 */
#include "sensor/type3/standin_grid.h"

#include <cmath>
#include <vector>

namespace sensor::type3 {
namespace {

struct Anchor {
  double column;
  double value;
};

constexpr int kMiddle = 15;
constexpr double kMiddleX = 723.0;

// Known points of GX in rows 0, 15 and 30.
const std::vector<Anchor>& RowAnchors(int which) {
  // Columns must ascend, as MonotoneCubic divides by their gaps, and they run from 0 to 30 so that
  // no grid column is extrapolated.
  static const std::vector<Anchor> kRows[3] = {
      {{0, 156},
       {1, 196},
       {2, 234},
       {3, 273},
       {4, 311},
       {5, 349},
       {6, 387},
       {7, 424},
       {15, kMiddleX},
       {29, 1250},
       {30, 1289}},
      {{0, 99}, {1, 142}, {2, 184.5}, {15, kMiddleX}, {29, 1304}, {30, 1346}},
      {{0, 9}, {1, 60}, {2, 109}, {15, kMiddleX}, {29, 1386}, {30, 1437}},
  };
  return kRows[which];
}

// Least-squares a1 t + a3 t^3 through the anchors, t the offset from the
// middle column: the prism's stretch is close to symmetric about it.
struct OddCubic {
  double a1, a3;
  double At(double t) const { return a1 * t + a3 * t * t * t; }
};

// Solves the two normal equations by Cramer's rule. The middle anchor has t = 0 and y = 0 and adds
// nothing; det is non-zero only if the others lie at two or more different distances from the
// middle.
OddCubic FitOddCubic(const std::vector<Anchor>& anchors) {
  double s2 = 0, s4 = 0, s6 = 0, sy1 = 0, sy3 = 0;
  for (const Anchor& a : anchors) {
    const double t = a.column - kMiddle, y = a.value - kMiddleX;
    s2 += t * t;
    s4 += t * t * t * t;
    s6 += t * t * t * t * t * t;
    sy1 += y * t;
    sy3 += y * t * t * t;
  }
  const double det = s2 * s6 - s4 * s4;
  return {(sy1 * s6 - sy3 * s4) / det, (s2 * sy3 - s4 * sy1) / det};
}

// Monotone piecewise cubic (Fritsch-Carlson) through sorted points: it never
// overshoots between anchors, so the small residuals stay small.
double MonotoneCubic(const std::vector<Anchor>& p, double x) {
  const size_t n = p.size();
  std::vector<double> delta(n - 1), slope(n);
  for (size_t k = 0; k + 1 < n; ++k) {
    delta[k] = (p[k + 1].value - p[k].value) / (p[k + 1].column - p[k].column);
  }
  slope[0] = delta[0];
  slope[n - 1] = delta[n - 2];
  for (size_t k = 1; k + 1 < n; ++k) {
    // Where the slope changes sign or is flat, a zero tangent prevents overshoot and also keeps
    // the division below away from zero.
    if (delta[k - 1] * delta[k] <= 0) {
      slope[k] = 0;
      continue;
    }
    const double h0 = p[k].column - p[k - 1].column, h1 = p[k + 1].column - p[k].column;
    const double w1 = 2 * h1 + h0, w2 = h1 + 2 * h0;
    // The weighted harmonic mean leans towards the gentler side: equal gaps with slopes 1 and 3
    // give 6 / (3 + 1) = 1.5.
    slope[k] = (w1 + w2) / (w1 / delta[k - 1] + w2 / delta[k]);
  }
  size_t k = 0;
  while (k + 2 < n && x > p[k + 1].column) ++k;
  const double h = p[k + 1].column - p[k].column, s = (x - p[k].column) / h;
  // Hermite basis: s = 0 returns the left anchor's value and s = 1 the right one's.
  const double h00 = (1 + 2 * s) * (1 - s) * (1 - s), h10 = s * (1 - s) * (1 - s);
  const double h01 = s * s * (3 - 2 * s), h11 = s * s * (s - 1);
  return h00 * p[k].value + h10 * h * slope[k] + h01 * p[k + 1].value + h11 * h * slope[k + 1];
}

std::array<double, kGridSide> GxAnchorRow(int which) {
  const std::vector<Anchor>& anchors = RowAnchors(which);
  const OddCubic fit = FitOddCubic(anchors);
  std::vector<Anchor> residuals;
  for (const Anchor& a : anchors) {
    // What the cubic misses at each anchor; adding it back below makes the row pass through its
    // anchors, up to rounding.
    residuals.push_back({a.column, a.value - kMiddleX - fit.At(a.column - kMiddle)});
  }
  std::array<double, kGridSide> row{};
  for (int c = 0; c < kGridSide; ++c) {
    row[c] = kMiddleX + fit.At(c - kMiddle) + MonotoneCubic(residuals, c);
  }
  return row;
}

std::array<double, kGridSide> GyAnchorRow(int which) {
  static constexpr double kLow[3] = {7, 406, 897}, kBow[3] = {7, 0, 14};
  std::array<double, kGridSide> row{};
  for (int c = 0; c < kGridSide; ++c) {
    // s runs from -1 to 1, so row 0 falls from 14 at the edges to 7 in the middle, while row 15 is
    // flat at 406.
    const double s = (c - kMiddle) / double(kMiddle);
    row[c] = kLow[which] + kBow[which] * s * s;
  }
  return row;
}

// Quadratic through rows 0, 15 and 30 evaluated at `row`.
double BlendRows(double top, double middle, double bottom, int row) {
  const double r = row;
  // Lagrange weights, which sum to 1 and pick one row exactly at 0, 15 and 30. Row 10 gets about
  // 0.22, 0.89 and -0.11.
  const double l0 = (r - 15) * (r - 30) / 450.0;
  const double l1 = r * (r - 30) / -225.0;
  const double l2 = r * (r - 15) / 450.0;
  return l0 * top + l1 * middle + l2 * bottom;
}

CalibrationGrid BuildStandInGrid() {
  CalibrationGrid grid{};
  std::array<double, kGridSide> gx[3], gy[3];
  for (int w = 0; w < 3; ++w) {
    gx[w] = GxAnchorRow(w);
    gy[w] = GyAnchorRow(w);
  }
  for (int r = 0; r < kGridSide; ++r) {
    for (int c = 0; c < kGridSide; ++c) {
      // Row-major order, which GeometryMaps::Build relies on when it indexes the nodes.
      grid.gx[r * kGridSide + c] = static_cast<float>(BlendRows(gx[0][c], gx[1][c], gx[2][c], r));
      grid.gy[r * kGridSide + c] = static_cast<float>(BlendRows(gy[0][c], gy[1][c], gy[2][c], r));
    }
  }
  return grid;
}

}  // namespace

const CalibrationGrid& StandInGrid() {
  static const CalibrationGrid grid = BuildStandInGrid();
  return grid;
}

}  // namespace sensor::type3
