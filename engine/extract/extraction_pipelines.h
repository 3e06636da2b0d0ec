// The two processing pipelines of extraction, run on the working image P at
// the working resolution. Both fill a RawFeatures record (minutiae, block
// map, singular points, key byte) and return the mean direction weakness of
// the foreground (0..255, 255 when there is none).
//
//  - block pipeline: directions per 16-pixel block and per pixel;
//  - grid pipeline: directions on a two-level grid that keeps cells near
//    singular points uncorrected, smoothed along the grid before the
//    per-pixel measurement.
//
// P is processed in place: afterwards it holds the binarised, smoothed image
// with its background set to 255 (or, in the block pipeline with exportMask,
// the skeleton).
#pragma once

#include <cstdint>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"

namespace engine {

int RunBlockPipeline(const ExtractorContext* ctx, int width, int height, uint8_t** image,
                     RawFeatures* raw);

int RunGridPipeline(const ExtractorContext* ctx, int width, int height, uint8_t** image,
                    RawFeatures* raw);

}  // namespace engine
