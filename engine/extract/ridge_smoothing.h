// Oriented ridge smoothing: a directional averaging filter that closes
// breaks and pores along the ridges while keeping neighbouring ridges apart,
// in the three uses of the extraction pipelines (one pass along a direction
// image, whole-image passes that re-measure directions first, and per-pixel
// pass counts driven by the local direction weakness).
#pragma once

#include <cstdint>

#include "engine/extract/singular_points.h"

namespace engine {

// One pass over every pixel, steered by the codes (low seven bits) of a
// direction image. Reads only values from before the pass.
void SmoothAlongDirections(int width, int height, uint8_t** image, uint8_t** directions);

// `passes` times: measure each pixel's direction (radius window), then one
// pass along those directions.
void SmoothPasses(int width, int height, uint8_t** image, int radius, int passes);

struct PassCountSettings {
  int pass_base = 0;
  int pass_steps = 0;
  int weakness_cap = 30;
  int weakness_floor = 20;
};

// Re-measures the directions of `image` into `directions` (bit 7 kept) and
// writes each pixel's pass count into the low three bits of `counts`:
// background and pixels near a singular point get 0.
void ComputePassCounts(int width, int height, uint8_t** image, uint8_t** directions,
                       uint8_t** counts, const SingularList& singular, int radius,
                       const PassCountSettings& settings);

// Repeated passes over the pixels whose count is not 0, lowering the count
// by one per pass, until a pass filters nothing.
void SmoothAdaptive(int width, int height, uint8_t** image, uint8_t** directions, uint8_t** counts);

}  // namespace engine
