#include "sensor/print_content.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace sensor {
namespace {

// The median absolute response of the noise kernel to white noise of one level's deviation: the
// kernel's weights square-sum to 36, and a normal deviate's median absolute value is 0.6745 of
// its deviation.
constexpr double kKernelMedianPerNoiseLevel = 6 * 0.6745;
// The band-pass's smoothing window, in half-resolution cells: about one ridge period (8 to 12
// pixels), so that it keeps a sensor's shading and loses the ridges.
constexpr int kSmoothingRadius = 2;
constexpr int kHalf = kPrintBlockSide / 2;  // a block's side in half-resolution cells

// The image at half resolution, each cell the sum of a 2 x 2 square of pixels: averaging halves
// the white noise and keeps the ridges, which are several pixels wide.
struct HalfImage {
  int width = 0, height = 0;
  std::vector<int> sums;
  int at(int x, int y) const { return sums[static_cast<size_t>(y) * width + x]; }
};

HalfImage Halve(std::span<const uint8_t> image, int width, int height) {
  HalfImage half{width / 2, height / 2, {}};
  half.sums.resize(static_cast<size_t>(half.width) * half.height);
  for (int y = 0; y < half.height; ++y) {
    const uint8_t* top = image.data() + static_cast<size_t>(2 * y) * width;
    const uint8_t* bottom = top + width;
    for (int x = 0; x < half.width; ++x) {
      half.sums[static_cast<size_t>(y) * half.width + x] =
          top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1];
    }
  }
  return half;
}

// Running sums of the half image, one row and column of zeros before it.
std::vector<long> IntegralOf(const HalfImage& half) {
  const size_t stride = static_cast<size_t>(half.width) + 1;
  std::vector<long> sums(stride * (static_cast<size_t>(half.height) + 1), 0);
  for (int y = 0; y < half.height; ++y) {
    long row = 0;
    for (int x = 0; x < half.width; ++x) {
      row += half.at(x, y);
      sums[(y + 1) * stride + x + 1] = sums[y * stride + x + 1] + row;
    }
  }
  return sums;
}

// The root mean square, in gray levels, of the block's ridge band: each half-resolution cell less
// the mean of the window around it (clipped at the image's edge).
double RidgeLevel(const HalfImage& half, const std::vector<long>& integral, int bx, int by) {
  const size_t stride = static_cast<size_t>(half.width) + 1;
  double squares = 0;
  for (int y = by * kHalf; y < (by + 1) * kHalf; ++y) {
    const int y0 = std::max(0, y - kSmoothingRadius);
    const int y1 = std::min(half.height, y + kSmoothingRadius + 1);
    for (int x = bx * kHalf; x < (bx + 1) * kHalf; ++x) {
      const int x0 = std::max(0, x - kSmoothingRadius);
      const int x1 = std::min(half.width, x + kSmoothingRadius + 1);
      const long window = integral[y1 * stride + x1] - integral[y0 * stride + x1] -
                          integral[y1 * stride + x0] + integral[y0 * stride + x0];
      const double mean = static_cast<double>(window) / ((x1 - x0) * (y1 - y0));
      const double band = (half.at(x, y) - mean) / 4;  // a cell sums 4 pixels
      squares += band * band;
    }
  }
  return std::sqrt(squares / (kHalf * kHalf));
}

// The white noise of the block's pixels, in gray levels, from the median response of a kernel
// that a ridge's slow curve hardly moves (it answers to the second differences across both axes:
// 1 -2 1 by 1 -2 1).
double NoiseLevel(std::span<const uint8_t> image, int width, int height, int bx, int by,
                  std::vector<int>& responses) {
  responses.clear();
  const int x_first = std::max(1, bx * kPrintBlockSide);
  const int x_end = std::min(width - 1, (bx + 1) * kPrintBlockSide);
  const int y_first = std::max(1, by * kPrintBlockSide);
  const int y_end = std::min(height - 1, (by + 1) * kPrintBlockSide);
  for (int y = y_first; y < y_end; ++y) {
    const uint8_t* up = image.data() + static_cast<size_t>(y - 1) * width;
    const uint8_t* row = up + width;
    const uint8_t* down = row + width;
    for (int x = x_first; x < x_end; ++x) {
      const int r = up[x - 1] - 2 * up[x] + up[x + 1] - 2 * (row[x - 1] - 2 * row[x] + row[x + 1]) +
                    down[x - 1] - 2 * down[x] + down[x + 1];
      responses.push_back(std::abs(r));
    }
  }
  if (responses.empty()) return 0;
  const auto middle = responses.begin() + static_cast<long>(responses.size() / 2);
  std::nth_element(responses.begin(), middle, responses.end());
  return *middle / kKernelMedianPerNoiseLevel;
}

}  // namespace

PrintContent MeasurePrintContent(std::span<const uint8_t> image, int width, int height) {
  PrintContent content;
  if (width <= 0 || height <= 0 ||
      image.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return content;
  }
  const HalfImage half = Halve(image, width, height);
  const std::vector<long> integral = IntegralOf(half);
  std::vector<int> responses;
  responses.reserve(static_cast<size_t>(kPrintBlockSide) * kPrintBlockSide);
  // The outer ring of blocks is left out: a sensor's edge (its mask, a strip the image pads,
  // shading that falls off) steps sharply, and a print is judged by its middle.
  for (int by = 1; by + 1 < height / kPrintBlockSide; ++by) {
    for (int bx = 1; bx + 1 < width / kPrintBlockSide; ++bx) {
      ++content.blocks;
      const double ridge = RidgeLevel(half, integral, bx, by);
      // The noise of a half-resolution cell, a mean of four pixels, is half a pixel's.
      const double noise = NoiseLevel(image, width, height, bx, by, responses) / 2;
      if (ridge >= kLeastRidgeLevel && ridge >= kRidgeOverNoise * noise) ++content.ridge_blocks;
    }
  }
  return content;
}

bool ShowsAPrint(std::span<const uint8_t> image, int width, int height) {
  const PrintContent content = MeasurePrintContent(image, width, height);
  return content.ridge_blocks > 0 &&
         static_cast<long>(content.ridge_blocks) * kPrintBlockShare >= content.blocks;
}

}  // namespace sensor
