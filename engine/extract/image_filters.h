// Pixel filters that the extraction pipelines chain around the direction
// analysis: box means, the local contrast stretch, the three binarisations,
// the edge density that steers one of them, the majority smoothing of binary
// images, background whitening and the ridge-density key byte.
//
// All work on row-pointer images of 8-bit pixels (rows[y][x]) in place unless
// said otherwise. Binary images hold 0 for ridge and 255 for valley or
// background. Direction images carry a direction code in their low seven bits
// and mark background with bit 7. Every window is clipped at the image border
// and a mean is the integer sum divided by the number of pixels inside it.
#pragma once

#include <cstdint>

namespace engine {

// Mean of the (2 * radius + 1)^2 window around each pixel, in place.
void MeanFilterImage(int width, int height, uint8_t** image, int radius);

// 3 x 3 mean, in place.
void MeanFilter3x3(int width, int height, uint8_t** image);

// Stretches `image` against its local mean `mean` (a box mean of the given
// radius) and writes the result into `mean`.
void ContrastStretch(int width, int height, uint8_t** image, uint8_t** mean, int radius);

// 255 where a pixel is at least the mean of its window, else 0; in place.
void BinariseLocalMean(int width, int height, uint8_t** image, int radius);

// Binary image in `out` from `image` against the mean of two window sizes.
void BinariseTwoMeans(int width, int height, uint8_t** image, uint8_t** out, int small_radius,
                      int large_radius);

// Replaces the binary image by the share of ridge-boundary pixels among the
// foreground pixels of each window, weighted by the pixel's direction.
void EdgeDensity(int width, int height, uint8_t** binary, uint8_t** directions, int radius);

// Radii and density limits of the density-driven binarisation.
struct ThreeWindowSettings {
  int small_radius = 3;
  int medium_radius = 5;
  int large_radius = 7;
  int density_high = 130;
  int density_low = 115;
};

// Binarises `image` against its local mean, choosing the window per pixel by
// the (smoothed) ridge density in `density`: dense ridges get a small window.
void BinariseThreeWindows(int width, int height, uint8_t** image, uint8_t** density,
                          const ThreeWindowSettings& settings);

// 3 x 3 majority of a binary image; the outermost rows and columns become 255.
void MajoritySmooth(int width, int height, uint8_t** binary);

// Every pixel whose direction pixel has bit 7 set becomes 255.
void WhitenBackground(int width, int height, uint8_t** image, uint8_t** directions);

// Writes 255 where the direction pixel is background and 0 elsewhere.
void WriteBackgroundMask(int width, int height, uint8_t** directions, uint8_t** mask);

// 255 x share of edge pixels among the inner foreground pixels of a binary
// image; grows with the ridge frequency.
uint8_t RidgeDensityKey(int width, int height, uint8_t** binary, uint8_t** directions);

// True when the 3 x 3 neighbourhood of (x, y) is neither all 0 nor all 255
// (the pixel lies on a ridge boundary). (x, y) must not be on the border.
bool IsEdgePixel(uint8_t** binary, int x, int y);

// Weight in percent by direction code of the edge density: 100 along the
// axes falling to 78 at the diagonals, 0 for codes 120..127.
int DensityWeight(int code);

}  // namespace engine
