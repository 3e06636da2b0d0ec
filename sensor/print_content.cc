#include "sensor/print_content.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace sensor {

PrintContent MeasurePrintContent(std::span<const uint8_t> image, int width, int height) {
  PrintContent content;
  if (width <= 0 || height <= 0 ||
      image.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return content;
  }
  const int columns = (width + kPrintBlockSide - 1) / kPrintBlockSide;
  // One row of blocks at a time: the image is read once, row by row.
  std::vector<uint8_t> low(static_cast<size_t>(columns));
  std::vector<uint8_t> high(static_cast<size_t>(columns));
  for (int top = 0; top < height; top += kPrintBlockSide) {
    std::fill(low.begin(), low.end(), uint8_t{255});
    std::fill(high.begin(), high.end(), uint8_t{0});
    const int bottom = std::min(height, top + kPrintBlockSide);
    for (int y = top; y < bottom; ++y) {
      const uint8_t* row = image.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
      for (int x = 0; x < width; ++x) {
        const size_t block = static_cast<size_t>(x / kPrintBlockSide);
        low[block] = std::min(low[block], row[x]);
        high[block] = std::max(high[block], row[x]);
      }
    }
    for (int c = 0; c < columns; ++c) {
      ++content.blocks;
      if (high[static_cast<size_t>(c)] - low[static_cast<size_t>(c)] >= kRidgeContrast) {
        ++content.ridge_blocks;
      }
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
