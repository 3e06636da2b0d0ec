// Feature extraction from an 8-bit grey image (0 black ridge ink, 255
// white): crop to the finger, bring the image to the working resolution, run
// the block or grid pipeline, convert the results to the output resolution,
// optionally shrink the feature set to a template-size limit, score the
// image quality and decide success by the number of minutiae.
//
// ExtractFeatures modifies the caller's image: the equalisation and the crop
// work on it in place and it receives the processed (binarised, background
// white) image at its own size. Callers that need their image unchanged pass
// a copy.
#pragma once

#include <cstdint>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"

namespace engine {

// Largest image side at the working resolution and smallest side after the
// crop that extraction accepts.
inline constexpr int kMaxWorkingSide = 1024;
inline constexpr int kMinExtractSide = 34;
// Sides beyond this are refused before anything is read: no scanner of the
// kit delivers such images and the crop would walk a huge buffer.
inline constexpr int kMaxInputSide = 8192;
// Range of workResolution and outputResolution (dpi). Outside it the
// conversions between them overflow the 16-bit coordinates and the key byte,
// and the resampling sizes lose their bound; such settings are refused.
inline constexpr int kMinResolution = 100;
inline constexpr int kMaxResolution = 2000;

// 1 when the set holds enough minutiae, 0 otherwise (also for a rejected
// image or bad arguments, resolutions outside kMinResolution..kMaxResolution
// included; then set and info are not touched).
// scalePercent: the image's resolution in percent of workResolution (100 at
// the working resolution, 50 at half of it). sizeLimit: a compact-template
// size in bytes, 0 for none. variant: 0 block pipeline, other values the
// grid pipeline; 0..3 also select the quality formula.
int ExtractFeatures(ExtractorContext* ctx, int width, int height, uint8_t** rows, int scalePercent,
                    MinutiaSet* set, ExtractionInfo* info, int sizeLimit, int variant);

// Copies the usable minutiae that have fewer than two neighbours closer than
// 7 pixels into the set. The variant with width and height also drops
// minutiae outside that size.
void KeepIsolatedMinutiae(MinutiaSet* set, const RawFeatures* raw);
void KeepIsolatedMinutiae(MinutiaSet* set, const RawFeatures* raw, int width, int height);

// Doubles an image (interpolating between pixels) into a 2w x 2h image.
void UpsampleImage2x(int width, int height, const uint8_t* const* source, uint8_t** doubled);

// Takes every second pixel of every second row of a doubled image.
void DownsampleImage2x(int doubled_width, int doubled_height, const uint8_t* const* doubled,
                       uint8_t** half);

// Converts minutiae, block map, singular points and crop origin from the
// working to the output resolution, and the key byte the other way.
void ConvertToOutputResolution(ExtractorContext* ctx, MinutiaSet* set, ExtractionInfo* info);

// Nearest-block resampling of a block map in place; the map never grows.
void ResampleBlockMap(int old_width, int old_height, BlockMap& map, int new_width, int new_height);

}  // namespace engine
