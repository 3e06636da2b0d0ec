// The frame-pair hosts' edge-block rule, written plainly for device tests:
// a scene must read as "finger" where one lies and as "empty" where none
// does, or the transports' detectors cannot be tested on it.
//
// Edge samples every 8th row and 4th column (from 1): the sum of the two
// absolute second differences; a sample whose local mean lies within 5 of
// the frame's minimum counts as an edge of 255. A block of one band counts
// when more than 5 of its samples exceed 10. The result is counted blocks x
// 1000 / blocks, which the hosts compare with 4 x their threshold (60 at the
// most sensitive setting, 200 at the least).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace sim::frame_pair::testing {

struct Band {
  int top = 0;
  int left = 0;
  int blocks = 0;
  int block_width = 32;
  int block_height = 64;
};

inline int BandScore(const std::vector<uint8_t>& frame, int stride, int rows, const Band& band) {
  const int m0 = *std::min_element(frame.begin(), frame.begin() + size_t(stride) * rows);
  const auto at = [&](int x, int y) { return static_cast<int>(frame[size_t(y) * stride + x]); };
  std::vector<int> count(band.blocks, 0);
  for (int y = 1; y <= rows - 2; y += 8) {
    if (y < band.top || y >= band.top + band.block_height) continue;
    for (int x = 1; x <= stride - 2; x += 4) {
      const int block = (x - band.left) / band.block_width;
      if (x < band.left || block >= band.blocks) continue;
      const int c = at(x, y);
      int e = std::abs(at(x - 1, y) + at(x + 1, y) - 2 * c) +
              std::abs(at(x, y - 1) + at(x, y + 1) - 2 * c);
      const int s = (at(x, y + 1) + 4 * c + at(x + 1, y) + at(x, y - 1) + at(x - 1, y) + 4) / 8;
      if (s <= std::min(m0 + 5, 255)) e = 255;
      if (std::min(e, 255) > 10) ++count[block];
    }
  }
  const int counted =
      static_cast<int>(std::count_if(count.begin(), count.end(), [](int n) { return n > 5; }));
  return counted * 1000 / band.blocks;
}

}  // namespace sim::frame_pair::testing
