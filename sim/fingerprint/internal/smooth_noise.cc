/*
 * Fills the random lattice and works out, per column and row, the lattice cell and smoothed weight
 * that At() blends with.
 */
#include "sim/fingerprint/internal/smooth_noise.h"

#include <algorithm>
#include <cmath>

#include "sim/fingerprint/internal/mask_geometry.h"

namespace sim::fingerprint::internal {

SmoothNoise::SmoothNoise(int width, int height, double spacing, Random& random) {
  spacing = std::max(spacing, 1.0);
  // At() also reads cell + 1, so the lattice must reach past the last pixel. Width 100 at spacing
  // 30 gives 6 columns; pixel 99 has u = 3.32 and reads columns 3 and 4.
  const int cols = static_cast<int>(std::ceil(width / spacing)) + 2;
  const int rows = static_cast<int>(std::ceil(height / spacing)) + 2;
  lattice_ = Grid<float>(cols, rows);
  for (float& v : lattice_.cells()) v = static_cast<float>(random.Uniform());
  xs_ = MakeAxis(width, spacing);
  ys_ = MakeAxis(height, spacing);
}

std::vector<SmoothNoise::Axis> SmoothNoise::MakeAxis(int n, double spacing) {
  std::vector<Axis> out(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const double u = (i + 0.5) / spacing;
    const int cell = static_cast<int>(u);
    out[static_cast<size_t>(i)] = {cell, static_cast<float>(SmoothStep(u - cell))};
  }
  return out;
}

}  // namespace sim::fingerprint::internal
