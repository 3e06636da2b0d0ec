// Grid<T>: a dense row-major raster (images, masks and per-pixel maps).
//
// The generator passes whole rasters between its stages; this keeps the
// width, height and bounds handling in one value type.
#pragma once

#include <cstddef>
#include <vector>

namespace sim::fingerprint {

template <typename T>
class Grid {
 public:
  Grid() = default;
  Grid(int width, int height, T fill = T{})
      : width_(width),
        height_(height),
        cells_(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}

  int width() const { return width_; }
  int height() const { return height_; }
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  T& at(int x, int y) { return cells_[Index(x, y)]; }
  const T& at(int x, int y) const { return cells_[Index(x, y)]; }
  // Out-of-range reads return `outside` instead of touching memory.
  T Get(int x, int y, T outside) const { return Contains(x, y) ? at(x, y) : outside; }

  const std::vector<T>& cells() const { return cells_; }
  std::vector<T>& cells() { return cells_; }

  bool operator==(const Grid&) const = default;

 private:
  size_t Index(int x, int y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<T> cells_;
};

using GrayImage = Grid<unsigned char>;

// `grid` laid on a `width` x `height` raster centre on centre: cut where it is
// larger, `fill` around it where it is smaller. A print of any size placed on
// a sensor of fixed size shows its middle.
template <typename T>
Grid<T> Centred(const Grid<T>& grid, int width, int height, T fill) {
  Grid<T> out(width, height, fill);
  const int left = (grid.width() - width) / 2;
  const int top = (grid.height() - height) / 2;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.at(x, y) = grid.Get(x + left, y + top, fill);
  return out;
}

}  // namespace sim::fingerprint
