// Whether a finger has moved between two frames of a stream: the correlation, in percent, of
// the central parts of two equal-size images (rows height/4 .. height/4 + height/2 - 1, columns
// width/4 .. width/4 + width/2 - 1), over every second pixel of that window taken in raster order.
// Shared by the frame-pair models (types 5, 6 and 7) and the diagnosis program's merge.
//
// All arithmetic is integer and truncating: means, variances and the covariance per sample,
// deviations as truncated square roots. A window without deviation in either image (uniform, or
// too small to sample) counts as 100, so a still, blank sensor is stable.
//
// Stateless and allocation-free: the window is read in place.
#pragma once

#include <cstdint>

namespace sensor::imaging {

// The correlation in percent (100 for an image with itself; may exceed 100 by truncation).
int64_t FrameCorrelationPercent(const uint8_t* image1, const uint8_t* image2, int width,
                                int height);

// 1 when FrameCorrelationPercent reaches `threshold_percent`, else 0 (the models pass 60).
int IsFrameStable(const uint8_t* image1, const uint8_t* image2, int threshold_percent, int width,
                  int height);

}  // namespace sensor::imaging
