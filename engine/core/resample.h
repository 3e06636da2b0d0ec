// Linear-interpolation resampling of 8-bit images between resolutions, in
// 1/1024 fixed-point weights, used to bring a capture to the extractor's
// working resolution.
#pragma once

#include <cstdint>

#include "engine/core/row_image.h"

namespace engine {

// Resamples a contiguous image (rows of sourceWidth bytes) into a
// caller-allocated row image of destinationWidth x destinationHeight. Sizes
// or resolutions below 1 leave the destination untouched; source positions
// beyond the source edge repeat the edge pixel.
void ResampleImageToRows(const uint8_t* source, int sourceWidth, int sourceHeight,
                         int sourceResolution, uint8_t* const* destination, int destinationWidth,
                         int destinationHeight, int destinationResolution);

// The same for a row image; allocates the destination with the source size
// scaled by destinationResolution / sourceResolution.
void ResampleRows(const uint8_t* const* source, int sourceWidth, int sourceHeight,
                  int sourceResolution, RowImage* destination, int* destinationWidth,
                  int* destinationHeight, int destinationResolution);

}  // namespace engine
