// Operations on 0/255 masks and label images over row-pointer images (one pointer per row of
// `width` bytes). Stateless; the caller owns every buffer.
#pragma once

#include <cstdint>

namespace sensor::imaging {

// destination := 255, then every zero source pixel at least `radius` from each border clears the
// (2r+1) x (2r+1) square around it. Zero pixels nearer the border clear nothing, so with
// 2r >= height only the fill happens. Always returns 0.
int ErodeMask(const uint8_t* const* source_rows, uint8_t* const* destination_rows, int width,
              int height, int radius);

// destination := 0, then 255 at every inner pixel (not on the outermost rows and columns) whose
// source pixel or one of its four direct neighbours is non-zero.
void DilateMaskCross(const uint8_t* const* source_rows, uint8_t* const* destination_rows, int width,
                     int height);

// Mean absolute difference to the right and lower neighbours inside the region `label`, each
// direction averaged separately (0 without pairs) and the two means averaged rounding half up.
int32_t RegionMeanGradient(const uint8_t* const* image_rows, const uint8_t* const* label_rows,
                           int width, int height, int label);

}  // namespace sensor::imaging
