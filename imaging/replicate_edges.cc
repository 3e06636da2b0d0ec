/*
 * Fills an image's margin in place by copying inner pixels outward, side columns first and whole
 * rows second, so the corners take over the sides already filled.
 */
#include "imaging/replicate_edges.h"

#include <cstddef>
#include <cstring>

namespace sensor::imaging {

void ReplicateEdges(uint8_t* image, int width, int height, int columns, int rows) {
  if (width <= 0 || height <= 0 || columns < 0 || rows < 0) return;
  auto row = [&](int y) { return image + static_cast<size_t>(y) * width; };
  // The side columns are filled only where both inner source columns exist.
  if (rows < height - rows && columns < width - columns) {
    for (int y = rows; y < height - rows; ++y) {
      uint8_t* line = row(y);
      std::memset(line, line[columns], columns);
      std::memset(line + width - columns, line[width - 1 - columns], columns);
    }
  }
  if (rows < height) {
    for (int y = 0; y < rows; ++y) std::memcpy(row(y), row(rows), width);
  }
  // With height 3 and rows 4 the source row would be -2, so nothing is copied.
  if (height - rows - 1 >= 0) {
    for (int y = height - rows; y < height; ++y) std::memcpy(row(y), row(height - rows - 1), width);
  }
}

}  // namespace sensor::imaging
