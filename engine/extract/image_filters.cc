/*
 * Turns grey ridge images into binary ones and measures how densely ridge boundaries occur. The
 * window filters hand ForEachWindowSum two functions: one supplies a pixel's values, the other
 * receives the sums and writes the result. Writing into the image being read works because the
 * walker has already buffered the rows it still needs. EdgeDensity leaves the kind of density
 * image by which BinariseThreeWindows picks its window, and RidgeDensityKey condenses the same
 * edge test into one byte for the whole image.
 */
#include "engine/extract/image_filters.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "engine/core/row_image.h"
#include "engine/extract/internal/window_sums.h"

namespace engine {
namespace {

using internal::ForEachWindowMean;
using internal::ForEachWindowSum;
using internal::Values;

constexpr uint8_t kFilterBackgroundBit = 0x80;

// The weights mirror around code 30 and repeat every 60 codes: code 105 copies code 45, which
// copies code 15, so all three weigh 89.
constexpr std::array<uint8_t, 128> BuildDensityWeights() {
  constexpr uint8_t kFirst[31] = {100, 100, 100, 99, 99, 99, 98, 97, 96, 95, 95, 93, 92, 91, 90, 89,
                                  88,  87,  86,  85, 84, 83, 82, 81, 80, 79, 79, 79, 78, 78, 78};
  std::array<uint8_t, 128> table{};
  for (int k = 0; k <= 30; ++k) table[k] = kFirst[k];
  for (int k = 31; k < 60; ++k) table[k] = table[60 - k];
  for (int k = 60; k < 120; ++k) table[k] = table[k - 60];
  return table;  // 120..127 stay 0: no direction, no density
}

constexpr std::array<uint8_t, 128> kDensityWeights = BuildDensityWeights();

}  // namespace

int DensityWeight(int code) { return kDensityWeights[code & 0x7F]; }

void MeanFilterImage(int width, int height, uint8_t** image, int radius) {
  ForEachWindowMean(width, height, image, radius,
                    [&](int x, int y, int mean) { image[y][x] = static_cast<uint8_t>(mean); });
}

void MeanFilter3x3(int width, int height, uint8_t** image) {
  MeanFilterImage(width, height, image, 1);
}

// The window sum here is the mean absolute deviation t from the local mean. With mean 100, t = 20
// and pixel 110, the range 80..120 maps to 0..255 and the result is 30 * 255 / 40 = 191.
void ContrastStretch(int width, int height, uint8_t** image, uint8_t** mean, int radius) {
  ForEachWindowSum<1>(
      width, height, radius,
      [&](int x, int y, Values<1>& v) { v[0] = std::abs(mean[y][x] - image[y][x]); },
      [&](int x, int y, const Values<1>& deviation, int area) {
        const int m = mean[y][x];
        const int t = deviation[0] / area;
        const int lower = std::max(m - t, 0);
        const int upper = std::min(m + t, 255);
        const int v = image[y][x];
        int result = v;
        // The limits coincide only when t is 0; the pixel is then kept, which also avoids dividing
        // by zero.
        if (lower != upper) {
          result = v <= lower ? 0 : v >= upper ? 255 : (v - lower) * 255 / (upper - lower);
        }
        mean[y][x] = static_cast<uint8_t>(result);
      });
}

void BinariseLocalMean(int width, int height, uint8_t** image, int radius) {
  ForEachWindowMean(width, height, image, radius,
                    [&](int x, int y, int mean) { image[y][x] = image[y][x] >= mean ? 255 : 0; });
}

void BinariseTwoMeans(int width, int height, uint8_t** image, uint8_t** out, int small_radius,
                      int large_radius) {
  // `out` holds the small-window mean until the second pass replaces it pixel by pixel, so it must
  // not be the same image as `image`.
  ForEachWindowMean(width, height, image, small_radius,
                    [&](int x, int y, int mean) { out[y][x] = static_cast<uint8_t>(mean); });
  ForEachWindowMean(width, height, image, large_radius, [&](int x, int y, int large_mean) {
    out[y][x] = image[y][x] >= ((large_mean + out[y][x]) >> 1) ? 255 : 0;
  });
}

bool IsEdgePixel(uint8_t** binary, int x, int y) {
  int sum = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    const uint8_t* row = binary[y + dy];
    sum += row[x - 1] + row[x] + row[x + 1];
  }
  // Nine pixels of 255 sum to 2295, so the limits lie 9 above the all-0 sum and 9 below the
  // all-255 sum. In a strictly binary image one differing pixel is enough.
  return sum >= 9 && sum <= 2286;
}

// The radius must be at least 1. IsEdgePixel also reads the row above, and with radius 0 that row
// would already hold densities instead of binary pixels.
void EdgeDensity(int width, int height, uint8_t** binary, uint8_t** directions, int radius) {
  ForEachWindowSum<2>(
      width, height, radius,
      [&](int x, int y, Values<2>& v) {
        const bool inner = x > 0 && y > 0 && x < width - 1 && y < height - 1;
        const bool foreground = inner && (directions[y][x] & kFilterBackgroundBit) == 0;
        v[0] = foreground ? 1 : 0;
        v[1] = foreground && IsEdgePixel(binary, x, y) ? 1 : 0;
      },
      [&](int x, int y, const Values<2>& s, int) {
        const int f = s[0], e = s[1];
        // With 49 foreground pixels, 20 edges and weight 78 this gives 20 * 255 / 49 = 104, then
        // 104 * 78 / 100 = 81. Edges are a subset of the foreground, so the result fits a byte.
        const int density = f == 0 ? 0 : (e * 255 / f) * DensityWeight(directions[y][x]) / 100;
        binary[y][x] = static_cast<uint8_t>(density);
      });
}

void BinariseThreeWindows(int width, int height, uint8_t** image, uint8_t** density,
                          const ThreeWindowSettings& settings) {
  if (width <= 0 || height <= 0) return;
  // One pass per window size; each pass decides the pixels whose density
  // selects that size, reading only the unmodified image.
  RowImage binary(width, height);
  auto pass = [&](int radius, auto selects) {
    // pixel >= sum / area (rounded down) is pixel + 1 > sum / area, so the
    // test needs no division.
    ForEachWindowSum<1>(
        width, height, radius, [&](int x, int y, Values<1>& v) { v[0] = image[y][x]; },
        [&](int x, int y, const Values<1>& sum, int area) {
          if (selects(density[y][x])) binary[y][x] = (image[y][x] + 1) * area > sum[0] ? 255 : 0;
        });
  };
  // With density_low not above density_high, the three conditions split the densities without
  // overlap; by default 130 and up, 115..129, and below 115.
  pass(settings.small_radius, [&](int d) { return d >= settings.density_high; });
  pass(settings.medium_radius,
       [&](int d) { return d >= settings.density_low && d < settings.density_high; });
  pass(settings.large_radius, [&](int d) { return d < settings.density_low; });
  CopyImageRows(width, height, binary.rows(), image);
}

// The threshold 1152 lies between four white pixels (1020) and five (1275), so five of nine
// decide. Border pixels are whitened last and still count with their old values.
void MajoritySmooth(int width, int height, uint8_t** binary) {
  if (width <= 0 || height <= 0) return;
  ForEachWindowSum<1>(
      width, height, 1, [&](int x, int y, Values<1>& v) { v[0] = binary[y][x]; },
      [&](int x, int y, const Values<1>& s, int) {
        if (x > 0 && y > 0 && x < width - 1 && y < height - 1)
          binary[y][x] = s[0] >= 1152 ? 255 : 0;
      });
  for (int x = 0; x < width; ++x) binary[0][x] = binary[height - 1][x] = 255;
  for (int y = 0; y < height; ++y) binary[y][0] = binary[y][width - 1] = 255;
}

void WhitenBackground(int width, int height, uint8_t** image, uint8_t** directions) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (directions[y][x] & kFilterBackgroundBit) image[y][x] = 255;
    }
  }
}

void WriteBackgroundMask(int width, int height, uint8_t** directions, uint8_t** mask) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      mask[y][x] = (directions[y][x] & kFilterBackgroundBit) ? 255 : 0;
  }
}

// 300 edges among 1000 foreground pixels give 76. An image under 3 pixels in either dimension has
// no inner pixels and yields 0.
uint8_t RidgeDensityKey(int width, int height, uint8_t** binary, uint8_t** directions) {
  if (height < 3 || width < 3) return 0;
  int64_t foreground = 0;
  int64_t edges = 0;
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      if (directions[y][x] & kFilterBackgroundBit) continue;
      ++foreground;
      if (IsEdgePixel(binary, x, y)) ++edges;
    }
  }
  return foreground == 0 ? 0 : static_cast<uint8_t>(edges * 255 / foreground);
}

}  // namespace engine
