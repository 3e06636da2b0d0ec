// ShowsAPrint: whether an image shows anybody's print at all. The hand-out
// memory keeps a hung sensor's print from the next person; an empty
// sensor's frame is nobody's print and may repeat byte for byte as often as
// it likes (a sensor that settles on white, or on a few levels just below
// it, as type 3's does), so the memory neither withholds nor remembers it.
//
// The test looks at ridges, not at gray levels: the image is cut into 8 x 8
// blocks, and a block shows ridge and valley when its levels span at least
// kRidgeContrast. A print shows that in at least one block of
// kPrintBlockShare; an empty sensor, whose levels move only by its noise and
// a slow shading, in none. On the public fingerprint sets the faintest
// impression has 13 % such blocks, the usual one three quarters and more;
// every virtual scanner's empty sensor has none.
//
//   if (ShowsAPrint(image, width, height)) ...;  // the memory's business
#pragma once

#include <cstdint>
#include <span>

namespace sensor {

// The block side, the span of levels that counts as ridge and valley, and
// the share of blocks (1 in kPrintBlockShare) that makes a print.
inline constexpr int kPrintBlockSide = 8;
inline constexpr int kRidgeContrast = 32;
inline constexpr int kPrintBlockShare = 25;

struct PrintContent {
  int blocks = 0;        // blocks of the image (the last row and column may be cut)
  int ridge_blocks = 0;  // of them, blocks spanning kRidgeContrast levels or more
};

// The blocks of `image` (width x height bytes, rows top to bottom); none
// when the sizes do not describe it.
PrintContent MeasurePrintContent(std::span<const uint8_t> image, int width, int height);

// Whether `image` shows a print: false for an empty sensor's frame and for
// an image whose sizes do not describe it.
bool ShowsAPrint(std::span<const uint8_t> image, int width, int height);

}  // namespace sensor
