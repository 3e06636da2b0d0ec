#include "imaging/background_filters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace sensor::imaging {
namespace {

constexpr int kBlockSize = 16;
constexpr int kBorderBlocks = 2;  // blocks on each side that keep their own maximum

// Maximum of each 16 x 16 block over a grid that covers every pixel.
std::vector<uint8_t> BlockMaxima(const uint8_t* source, int width, int height, int grid_width,
                                 int grid_height) {
  std::vector<uint8_t> maxima(static_cast<size_t>(grid_width) * grid_height, 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = source + static_cast<size_t>(y) * width;
    uint8_t* block_row = maxima.data() + static_cast<size_t>(y / kBlockSize) * grid_width;
    for (int x = 0; x < width; ++x) {
      uint8_t& block = block_row[x / kBlockSize];
      block = std::max(block, row[x]);
    }
  }
  return maxima;
}

}  // namespace

void BoxMeanClipped(uint8_t* image, uint8_t* copy, int width, int height, int radius) {
  if (width <= 0 || height <= 0) return;
  const size_t size = static_cast<size_t>(width) * height;
  std::memcpy(copy, image, size);
  if (radius < 0 || width < 2 * radius + 1 || height < 2 * radius + 2) return;

  // One running sum per column over the rows of the current vertical window, fed from the copy;
  // a running horizontal sum over those column sums gives each window in constant time.
  std::vector<int32_t> column_sums(width, 0);
  int window_top = 0, window_bottom = -1;  // rows currently summed
  for (int y = 0; y < height; ++y) {
    const int top = std::max(0, y - radius);
    const int bottom = std::min(height - 1, y + radius);
    while (window_bottom < bottom) {
      const uint8_t* row = copy + static_cast<size_t>(++window_bottom) * width;
      for (int x = 0; x < width; ++x) column_sums[x] += row[x];
    }
    while (window_top < top) {
      const uint8_t* row = copy + static_cast<size_t>(window_top++) * width;
      for (int x = 0; x < width; ++x) column_sums[x] -= row[x];
    }
    const int rows = bottom - top + 1;
    uint8_t* out = image + static_cast<size_t>(y) * width;
    int32_t sum = 0;
    for (int x = 0; x < radius; ++x) sum += column_sums[x];
    for (int x = 0; x < width; ++x) {
      if (x + radius < width) sum += column_sums[x + radius];
      if (x - radius - 1 >= 0) sum -= column_sums[x - radius - 1];
      const int columns = std::min(width - 1, x + radius) - std::max(0, x - radius) + 1;
      out[x] = static_cast<uint8_t>(std::min(sum / (columns * rows), 255));
    }
  }
}

void BlockMaxBackground(const uint8_t* source, uint8_t* destination, uint8_t* scratch, int width,
                        int height, int radius) {
  if (width <= 0 || height <= 0) return;
  // The nominal grid rounds the size to the nearest multiple of 16; a leftover below 8 pixels
  // becomes one more, partial, block, so the covering grid is the size rounded up.
  const int nominal_width = (width + 8) / kBlockSize;
  const int nominal_height = (height + 8) / kBlockSize;
  const int grid_width = (width + kBlockSize - 1) / kBlockSize;
  const int grid_height = (height + kBlockSize - 1) / kBlockSize;
  const std::vector<uint8_t> maxima = BlockMaxima(source, width, height, grid_width, grid_height);

  std::vector<uint8_t> spread = maxima;
  for (int i = kBorderBlocks; i < nominal_height - kBorderBlocks; ++i) {
    for (int k = kBorderBlocks; k < nominal_width - kBorderBlocks; ++k) {
      uint8_t largest = 0;
      for (int di = -2; di <= 2; ++di) {
        for (int dk = -2; dk <= 2; ++dk)
          largest = std::max(largest, maxima[static_cast<size_t>(i + di) * grid_width + k + dk]);
      }
      spread[static_cast<size_t>(i) * grid_width + k] = largest;
    }
  }

  for (int y = 0; y < height; ++y) {
    const uint8_t* block_row = spread.data() + static_cast<size_t>(y / kBlockSize) * grid_width;
    uint8_t* out = destination + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) out[x] = block_row[x / kBlockSize];
  }
  BoxMeanClipped(destination, scratch, width, height, radius);
}

}  // namespace sensor::imaging
