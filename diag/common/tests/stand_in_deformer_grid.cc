#include "diag/common/tests/stand_in_deformer_grid.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace diag::testing {
namespace {

constexpr int kSize = 81;
constexpr int kMiddle = 40;

// Row 0 of grid X: the first five nodes and the last, as known.
constexpr std::array<double, 5> kRow0First = {-33.70, -0.91, 31.87, 64.61, 97.29};
constexpr double kRow0Last = 2543.63;

// Grid Y: row 0 near -24.5, row 80 near 1523, row 40 from 744.97 in the
// middle down to 744.02 at both ends.
constexpr double kRow0MiddleY = -24.5;
constexpr double kRow80MiddleY = 1523.0;
constexpr double kRow40MiddleY = 744.97;
constexpr double kRow40Bow = 744.02 - 744.97;
// How much the rows bow further towards the top and bottom, and how much
// the middle rows are narrower than rows 0 and 80 (both small: a lens-like
// distortion of a few pixels).
constexpr double kBowGrowth = 2.0;
constexpr double kMiddleRowShrink = 0.002;
// Cubic part of the row positions: rows are a little wider apart at the
// ends, as the columns are.
constexpr double kRowCubic = 6.0;

// Odd polynomial a1 u + a3 u^3 + a5 u^5 + a7 u^7 (u = -1..1 across a row)
// fitted by least squares to the known nodes of row 0 relative to the row's
// middle; its error at those nodes stays under 0.001.
std::array<double, 4> FitRowPolynomial(double middle) {
  std::array<double, 5> u{};
  std::array<double, 5> target{};
  for (size_t k = 0; k < 5; ++k) {
    u[k] = (static_cast<double>(k) - kMiddle) / kMiddle;
    target[k] = kRow0First[k] - middle;
  }
  // Normal equations, 4 x 4, solved by Gauss-Jordan elimination with
  // partial pivoting.
  double normal[4][5] = {};
  for (size_t k = 0; k < 5; ++k) {
    double powers[4];
    for (int p = 0; p < 4; ++p) powers[p] = std::pow(u[k], 2 * p + 1);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) normal[i][j] += powers[i] * powers[j];
      normal[i][4] += powers[i] * target[k];
    }
  }
  for (int i = 0; i < 4; ++i) {
    int pivot = i;
    for (int r = i + 1; r < 4; ++r) {
      if (std::fabs(normal[r][i]) > std::fabs(normal[pivot][i])) pivot = r;
    }
    for (int c = 0; c < 5; ++c) std::swap(normal[i][c], normal[pivot][c]);
    for (int r = 0; r < 4; ++r) {
      if (r == i) continue;
      const double factor = normal[r][i] / normal[i][i];
      for (int c = 0; c < 5; ++c) normal[r][c] -= factor * normal[i][c];
    }
  }
  std::array<double, 4> coefficients{};
  for (int i = 0; i < 4; ++i) coefficients[static_cast<size_t>(i)] = normal[i][4] / normal[i][i];
  return coefficients;
}

}  // namespace

DeformerGrid BuildStandInDeformerGrid() {
  const double middle_x = (kRow0First[0] + kRow0Last) / 2.0;
  const std::array<double, 4> row = FitRowPolynomial(middle_x);
  const double half_span_y = (kRow80MiddleY - kRow0MiddleY) / 2.0;
  const double row_linear = half_span_y - kRowCubic;
  const double row_quadratic = (kRow80MiddleY + kRow0MiddleY) / 2.0 - kRow40MiddleY;

  DeformerGrid grid;
  grid.width = kSize;
  grid.height = kSize;
  grid.x.resize(static_cast<size_t>(kSize * kSize));
  grid.y.resize(static_cast<size_t>(kSize * kSize));
  for (int r = 0; r < kSize; ++r) {
    const double v = static_cast<double>(r - kMiddle) / kMiddle;
    const double row_y =
        kRow40MiddleY + row_linear * v + row_quadratic * v * v + kRowCubic * v * v * v;
    const double width_factor = 1.0 + kMiddleRowShrink * (v * v - 1.0);
    for (int c = 0; c < kSize; ++c) {
      const double u = static_cast<double>(c - kMiddle) / kMiddle;
      const double u2 = u * u;
      const double offset_x = u * (row[0] + u2 * (row[1] + u2 * (row[2] + u2 * row[3])));
      const size_t index = static_cast<size_t>(r * kSize + c);
      grid.x[index] = static_cast<float>(middle_x + offset_x * width_factor);
      grid.y[index] = static_cast<float>(row_y + u2 * (kRow40Bow + kBowGrowth * v));
    }
  }
  return grid;
}

}  // namespace diag::testing
