// The module's free image routines: polynomial shading correction, 3 x 3 sharpening, contrast
// normalisation and the byte comparator of its median. They keep no state and may run on any
// thread.
#pragma once

#include "imaging/gray_image.h"

namespace sensor::imaging {

// out := (in - low) x ((high - low) / (a2 j^2 + a1 j + a0)) x ((high - low) / (b2 i^2 + b1 i +
// b0)) + low at row i, column j, truncated and clamped (single precision). `out` is reallocated
// to the size of `in` when they differ and may be `in` itself.
void CorrectShadingPolynomial(const GrayImage& in, GrayImage& out, float a2, float a1, float a0,
                              float b2, float b1, float b0, float low, float high);

// out := in sharpened against its 3 x 3 mean (the window cut at the border): (2 n p - s) / n,
// clamped. `out` may be `in` itself.
void SharpenBox3(const GrayImage& in, GrayImage& out);

struct BlockStatistics {
  float variance = 0.0f;  // population variance
  float mean = 0.0f;
  int maximum = 0;
};
// Statistics of the block at (x, y), cut at the image border.
BlockStatistics MeasureBlockStatistics(const GrayImage& image, int x, int y, int block_width,
                                       int block_height);

// p := trunc(clamp((p - mean_level) x g + mean_level, 0, 255)) with
// g = clamp((sqrt(mean_variance) - 1.5) x 8 / sqrt(max_variance), 0.125, 1). A largest variance
// of 0 (or less) leaves the image as it is.
void ApplyContrastGain(GrayImage& image, float max_variance, float mean_variance, float mean_level);

// Gain computed over the 16 x 16 blocks from row and column 48 on, stopping 48 short of the
// far borders. An image with no such block (under 97 pixels either way) or with no variance in
// any of them is left as it is.
void NormalizeContrast(GrayImage& image);

// -1, 0 or 1 for two bytes; a qsort comparator.
int CompareBytes(const void* a, const void* b);

}  // namespace sensor::imaging
