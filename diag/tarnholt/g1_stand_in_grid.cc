#include "diag/tarnholt/g1_stand_in_grid.h"

namespace diag::tarnholt {
namespace {

// Known ends of the G1 pair's rows.
constexpr double kTopLeftX = -37.66;
constexpr double kTopRightX = 933.17;
constexpr double kBottomLeftX = 31.49;
constexpr double kBottomRightX = 868.36;
constexpr double kTopY = -20.00;
constexpr double kBottomY = 572.61;
// How far the middle of the top and bottom rows sits from their ends
// (-18.54 and 572.39 in the middle).
constexpr double kTopBow = 1.46;
constexpr double kBottomBow = -0.22;

double Lerp(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace

DeformerGrid BuildG1StandInGrid() {
  DeformerGrid grid;
  grid.width = kG1GridSize;
  grid.height = kG1GridSize;
  grid.x.reserve(kG1GridSize * kG1GridSize);
  grid.y.reserve(kG1GridSize * kG1GridSize);
  constexpr double kLast = kG1GridSize - 1;
  for (int row = 0; row < kG1GridSize; ++row) {
    const double v = row / kLast;
    // The optics narrow the image toward the bottom: each row's ends move in
    // straight lines between the known top and bottom rows.
    const double left = Lerp(kTopLeftX, kBottomLeftX, v);
    const double right = Lerp(kTopRightX, kBottomRightX, v);
    const double bow = Lerp(kTopBow, kBottomBow, v);
    for (int column = 0; column < kG1GridSize; ++column) {
      const double u = column / kLast;
      grid.x.push_back(static_cast<float>(Lerp(left, right, u)));
      // A parabola through the row's ends and its middle.
      grid.y.push_back(static_cast<float>(Lerp(kTopY, kBottomY, v) + bow * 4.0 * u * (1.0 - u)));
    }
  }
  return grid;
}

}  // namespace diag::tarnholt
