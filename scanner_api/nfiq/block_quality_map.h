// Block quality map of a 500 dpi gray image: one level per 8 x 8 block, 0
// for background and 1 (poor) .. 4 (good) for the finger, built from the
// engine's direction field and block segmentation. A block loses levels for
// low contrast, a weak ridge flow, a sharp turn of the flow against its
// neighbours (high curvature) and for lying on the edge of the foreground.
// Along with the map come each block's gray-level spread, which the
// minutia reliabilities use as the local contrast.
#pragma once

#include <cstdint>
#include <vector>

namespace scanner_api::nfiq {

struct BlockQualityMap {
  int width = 0;   // in blocks
  int height = 0;  // in blocks
  std::vector<uint8_t> levels;
  std::vector<uint8_t> contrast;  // standard deviation of the block's pixels, 0..127

  int LevelAt(int x, int y) const;     // pixel coordinates; 0 outside
  int ContrastAt(int x, int y) const;  // pixel coordinates; 0 outside
};

// `image` holds width x height bytes (both at least 1). Images smaller than
// one block give an empty map.
BlockQualityMap BuildBlockQualityMap(const uint8_t* image, int width, int height);

}  // namespace scanner_api::nfiq
