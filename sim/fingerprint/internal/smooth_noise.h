// SmoothNoise: a seeded, smooth random field over an image, for the patchy
// parts of an impression (dry and wet patches, ink strength, platen stains).
//
// Random values on a square lattice of the given spacing are blended with a
// smooth step between lattice points, so the field has no seams and its
// patches are about one spacing across. Values lie in [0, 1]. Only the
// lattice is stored: the field is evaluated where it is needed, which keeps
// a dozen fields over an image from costing a dozen images of memory.
#pragma once

#include <vector>

#include "sim/fingerprint/grid.h"
#include "sim/fingerprint/random.h"

namespace sim::fingerprint::internal {

class SmoothNoise {
 public:
  // An empty field: At() must not be called.
  SmoothNoise() = default;
  // A field over width x height pixels; `spacing` in pixels, at least 1.
  SmoothNoise(int width, int height, double spacing, Random& random);

  bool empty() const { return lattice_.cells().empty(); }

  // Value at pixel (x, y), inside the size given at construction.
  float At(int x, int y) const {
    const Axis& ax = xs_[static_cast<size_t>(x)];
    const Axis& ay = ys_[static_cast<size_t>(y)];
    const float a = lattice_.at(ax.cell, ay.cell);
    const float b = lattice_.at(ax.cell + 1, ay.cell);
    const float c = lattice_.at(ax.cell, ay.cell + 1);
    const float d = lattice_.at(ax.cell + 1, ay.cell + 1);
    const float top = a + ax.t * (b - a);
    const float bottom = c + ax.t * (d - c);
    return top + ay.t * (bottom - top);
  }

 private:
  // Interpolation weights depend on one coordinate only: computed once per
  // column and per row instead of per pixel.
  struct Axis {
    int cell;
    float t;
  };
  static std::vector<Axis> MakeAxis(int n, double spacing);

  Grid<float> lattice_;
  std::vector<Axis> xs_;
  std::vector<Axis> ys_;
};

}  // namespace sim::fingerprint::internal
