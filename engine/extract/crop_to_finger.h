// Crops an image in place to the finger area before extraction, by the
// context's cropMode: 0 none, 1 the box of textured blocks, 2 that box
// refined around its centre with a stricter texture level, 3 and above also
// limit the box's height relative to the image.
#pragma once

#include <cstdint>

#include "engine/core/extractor_context.h"

namespace engine {

// Moves the crop to the top-left of `rows`, sets width and height to its
// size and cropX, cropY, cropWidth, cropHeight of the context. Always 1.
int CropToFinger(ExtractorContext* ctx, int* width, int* height, uint8_t** rows, int block_size);

}  // namespace engine
