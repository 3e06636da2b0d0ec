// Background estimates of the newer sensor models: the clipped box mean and the block-maximum
// background built on it. Stateless; the caller owns every buffer (width x height bytes each,
// row-major, stride = width).
#pragma once

#include <cstdint>

namespace sensor::imaging {

// image := the mean of the (2r+1) x (2r+1) window around each pixel, the window clipped to the
// image and the sum divided by the number of pixels actually inside (so borders average fewer
// pixels, never replicated or zero ones); copy := the unfiltered input.
// Needs width >= 2r + 1 and height >= 2r + 2: below that (or for r < 0) only the copy is made and
// the image is left as it was.
void BoxMeanClipped(uint8_t* image, uint8_t* copy, int width, int height, int radius);

// destination := smoothed background (the largest value of the 5 x 5 block neighbourhood of each
// 16 x 16 block, upsampled, then BoxMeanClipped with `radius`); scratch := the unsmoothed
// upsampled block map. Blocks within two of the grid border keep their own maximum; a leftover
// of fewer than 8 pixels past the last whole block forms a partial border block of its own.
void BlockMaxBackground(const uint8_t* source, uint8_t* destination, uint8_t* scratch, int width,
                        int height, int radius);

}  // namespace sensor::imaging
