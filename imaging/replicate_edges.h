// Border filler of the fusion margins: copies the first and last inner columns and rows of an
// image outward, in place.
#pragma once

#include <cstdint>

namespace sensor::imaging {

// Sides first, only when rows < height - rows: for each row rows..height-rows-1, columns
// 0..columns-1 take the value of column `columns`, columns width-columns..width-1 that of column
// width-1-columns.
// Then top and bottom: rows 0..rows-1 take row `rows`, rows height-rows..height-1 take row
// height-rows-1 (so the corners copy the side fill).
// Images too small for a margin (no inner column or row to copy from) are left untouched where
// the copy would have to read outside.
void ReplicateEdges(uint8_t* image, int width, int height, int columns, int rows);

}  // namespace sensor::imaging
