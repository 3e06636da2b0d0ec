#include "imaging/remap_tables.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <utility>

#include "imaging/interpolation_tables.h"

namespace sensor::imaging {
namespace {

constexpr int kMaxGridSide = 1024;
constexpr float kMaxDenseSide = 4096;  // far beyond any optics, small enough to allocate
constexpr int kBSplineTaps = 4;

// One axis position of the dense map: the first of the four grid nodes it blends and their
// B-spline weights.
struct SplineTap {
  int node;
  const BSplineRow* weights;
};

// Grid with one extrapolated node on every side, (rows + 2) x (columns + 2), row by row.
class ExtendedGrid {
 public:
  ExtendedGrid(const float* grid, int columns, int rows, float centre, float scale, int origin)
      : stride_(columns + 2), rows_(rows + 2), nodes_(static_cast<size_t>(stride_) * rows_) {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c)
        at(r + 1, c + 1) = (grid[r * columns + c] - centre) * scale + static_cast<float>(origin);
    }
    for (int c = 1; c <= columns; ++c) {
      at(0, c) = 2.0f * at(1, c) - at(2, c);
      at(rows + 1, c) = 2.0f * at(rows, c) - at(rows - 1, c);
    }
    for (int r = 0; r < rows_; ++r) {
      at(r, 0) = 2.0f * at(r, 1) - at(r, 2);
      at(r, columns + 1) = 2.0f * at(r, columns) - at(r, columns - 1);
    }
  }

  float at(int row, int column) const {
    return nodes_[static_cast<size_t>(row) * stride_ + column];
  }

  // Single-precision sum of the 4 x 4 nodes from (row.node, column.node), each weighted by the
  // product of the two B-spline weights formed in double precision.
  float Sample(const SplineTap& row, const SplineTap& column) const {
    float sum = 0.0f;
    for (int a = 0; a < kBSplineTaps; ++a) {
      for (int b = 0; b < kBSplineTaps; ++b) {
        const float weight = static_cast<float>((*row.weights)[a] * (*column.weights)[b]);
        sum += weight * at(row.node + a, column.node + b);
      }
    }
    return sum;
  }

 private:
  float& at(int row, int column) { return nodes_[static_cast<size_t>(row) * stride_ + column]; }

  int stride_;
  int rows_;
  std::vector<float> nodes_;
};

// Tap of dense index `index` with `cell` dense samples per grid cell; false when its four nodes
// do not all lie inside `extended_nodes`.
bool TapFor(int index, float cell, int extended_nodes, SplineTap* tap) {
  const float position = static_cast<float>(index) / cell;
  const int node = static_cast<int>(position);
  if (index < 0 || node + kBSplineTaps > extended_nodes) return false;
  *tap = {node, &BSplineRowFor(position - static_cast<float>(node))};
  return true;
}

}  // namespace

bool DenseMapLayoutOf(const ProcessingProfile& profile, DenseMapLayout* layout) {
  if (!profile.grid_x || !profile.grid_y || profile.grid_columns < 2 || profile.grid_rows < 2 ||
      profile.grid_columns > kMaxGridSide || profile.grid_rows > kMaxGridSide ||
      profile.output_width <= 0 || profile.output_height <= 0 || !(profile.cell_width > 0.0f) ||
      !(profile.cell_height > 0.0f))
    return false;
  const float columns =
      static_cast<float>(profile.grid_columns + 2 - profile.trim_columns) * profile.cell_width;
  const float rows =
      static_cast<float>(profile.grid_rows + 2 - profile.trim_rows) * profile.cell_height;
  if (!(columns >= 0.0f && columns < kMaxDenseSide && rows >= 0.0f && rows < kMaxDenseSide))
    return false;
  layout->columns = static_cast<int>(columns);
  layout->rows = static_cast<int>(rows);
  layout->first_column = layout->columns - profile.output_width - profile.crop_shift_x;
  return true;
}

bool BuildRemapTables(const ProcessingProfile& profile, RemapTables* tables) {
  DenseMapLayout layout;
  if (!DenseMapLayoutOf(profile, &layout)) return false;
  const int width = profile.output_width, height = profile.output_height;
  if (layout.first_column < 0 || layout.first_column + width > layout.columns ||
      profile.first_row < 0 || profile.first_row + height > layout.rows)
    return false;

  try {
    // Columns are stored mirrored: output column x is dense column first_column + x, which
    // samples the grid at j = n - 1 - (first_column + x).
    std::vector<SplineTap> column_taps(width), row_taps(height);
    for (int x = 0; x < width; ++x) {
      const int j = layout.columns - 1 - (layout.first_column + x);
      if (!TapFor(j, profile.cell_width, profile.grid_columns + 2, &column_taps[x])) return false;
    }
    for (int y = 0; y < height; ++y) {
      if (!TapFor(profile.first_row + y, profile.cell_height, profile.grid_rows + 2, &row_taps[y]))
        return false;
    }
    const ExtendedGrid grid_x(profile.grid_x, profile.grid_columns, profile.grid_rows,
                              profile.centre_x, profile.scale_x, profile.origin_x);
    const ExtendedGrid grid_y(profile.grid_y, profile.grid_columns, profile.grid_rows,
                              profile.centre_y, profile.scale_y, profile.origin_y);
    RemapTables built;
    built.width = width;
    built.height = height;
    built.x.resize(static_cast<size_t>(width) * height);
    built.y.resize(static_cast<size_t>(width) * height);
    const float offset_x = static_cast<float>(profile.offset_x);
    const float offset_y = static_cast<float>(profile.offset_y);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const size_t i = static_cast<size_t>(y) * width + x;
        built.x[i] = offset_x + grid_x.Sample(row_taps[y], column_taps[x]);
        built.y[i] = offset_y + grid_y.Sample(row_taps[y], column_taps[x]);
      }
    }
    *tables = std::move(built);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace sensor::imaging
