/*
 * Rates each whole block of a grey image from 0 (background) up to kMaxLevel. BuildBlockQualityMap
 * gets a direction code and a weakness per block from the engine, measures contrast itself, lets
 * segmentation separate background, then takes levels off for each defect found. The finished map
 * answers pixel lookups through LevelAt and ContrastAt.
 */
#include "scanner_api/nfiq/block_quality_map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/core/row_image.h"
#include "engine/extract/direction_fields.h"
#include "scanner_api/nfiq/nfiq_result.h"

namespace scanner_api::nfiq {
namespace {

// Below this spread a block holds no ridges worth rating (paper or glass).
constexpr int kBackgroundContrast = 6;
// Spread under which ridges are faint: one level off.
constexpr int kLowContrast = 18;
// Weakness (0 clear .. 255 none) beyond which the flow counts as weak, and
// beyond which it counts as hardly there.
constexpr int kWeakFlow = 110;
constexpr int kVeryWeakFlow = 170;
// Segmentation keeps a block when enough of its window has a clear flow.
constexpr int kSegmentationWeakness = 150;
// A turn of more than 30 degrees (20 codes of 1.5 degrees) against any
// four-neighbour is high curvature.
constexpr int kHighCurvatureCodes = 20;
constexpr int kDirectionCodes = 120;

// Standard deviation of the grey values in one block, clipped at the image border and capped at
// 127; a block wholly outside gives 0.
int BlockSpread(const uint8_t* image, int width, int height, int bx, int by) {
  const int x0 = bx * kBlockSide;
  const int y0 = by * kBlockSide;
  const int x1 = std::min(width, x0 + kBlockSide);
  const int y1 = std::min(height, y0 + kBlockSide);
  int64_t sum = 0;
  int64_t squares = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const int v = image[static_cast<size_t>(y) * width + x];
      sum += v;
      squares += v * v;
      ++n;
    }
  }
  if (n == 0) return 0;
  const double mean = static_cast<double>(sum) / n;
  // Rounding can push a flat block's variance just below zero, which would make the square root
  // NaN.
  const double variance = std::max(0.0, static_cast<double>(squares) / n - mean * mean);
  return std::min(127, static_cast<int>(std::sqrt(variance)));
}

// Directions wrap at 120 codes (180 degrees), so the shorter way round counts: 118 against 3
// differs by 115 one way and 5 the other, giving 5.
int CodeDifference(int a, int b) {
  const int d = std::abs(a - b) % kDirectionCodes;
  return std::min(d, kDirectionCodes - d);
}

bool IsFlow(uint8_t code) { return code < kDirectionCodes; }

}  // namespace

int BlockQualityMap::LevelAt(int x, int y) const {
  const int bx = x / kBlockSide;
  const int by = y / kBlockSide;
  // The sign test needs the pixel itself, since division truncates towards zero and x = -1 would
  // land in block 0.
  if (x < 0 || y < 0 || bx >= width || by >= height) return 0;
  return levels[static_cast<size_t>(by) * width + bx];
}

int BlockQualityMap::ContrastAt(int x, int y) const {
  const int bx = x / kBlockSide;
  const int by = y / kBlockSide;
  if (x < 0 || y < 0 || bx >= width || by >= height) return 0;
  return contrast[static_cast<size_t>(by) * width + bx];
}

BlockQualityMap BuildBlockQualityMap(const uint8_t* image, int width, int height) {
  BlockQualityMap map;
  if (image == nullptr || width < kBlockSide || height < kBlockSide) return map;
  // Division drops a partial strip at the right and bottom; lookups there return 0.
  map.width = width / kBlockSide;
  map.height = height / kBlockSide;
  const size_t blocks = static_cast<size_t>(map.width) * map.height;
  map.levels.assign(blocks, 0);
  map.contrast.assign(blocks, 0);

  engine::RowImage rows = engine::AllocImageRows(width, height);
  std::copy(image, image + static_cast<size_t>(width) * height, rows.data());
  std::vector<uint8_t> codes(blocks);
  std::vector<uint8_t> weakness(blocks);
  engine::BlockDirectionField(width, height, rows.rows(), map.width, map.height, kBlockSide,
                              codes.data(), weakness.data(), 0);
  for (int by = 0; by < map.height; ++by) {
    for (int bx = 0; bx < map.width; ++bx) {
      const size_t i = static_cast<size_t>(by) * map.width + bx;
      map.contrast[i] = static_cast<uint8_t>(BlockSpread(image, width, height, bx, by));
      // Must come before SegmentBlocks, so that blocks without contrast enter it with the weakest
      // possible flow.
      if (map.contrast[i] < kBackgroundContrast) weakness[i] = 255;
    }
  }
  engine::SegmentBlocks(map.width, map.height, codes.data(), weakness.data(),
                        kSegmentationWeakness);

  const auto at = [&](int x, int y) { return static_cast<size_t>(y) * map.width + x; };
  // Reads codes after segmentation. Positions off the map count as background, so blocks on the
  // map's border are treated as edges.
  const auto foreground = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= map.width || y >= map.height) return false;
    const size_t i = at(x, y);
    return codes[i] != engine::kBackgroundCode && map.contrast[i] >= kBackgroundContrast;
  };
  constexpr int kNeighbours[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (int by = 0; by < map.height; ++by) {
    for (int bx = 0; bx < map.width; ++bx) {
      if (!foreground(bx, by)) continue;
      const size_t i = at(bx, by);
      int level = kMaxLevel;
      if (map.contrast[i] < kLowContrast) --level;
      if (weakness[i] > kWeakFlow) --level;
      // Adds to the step above: weakness 180 costs two levels, 120 only one.
      if (weakness[i] > kVeryWeakFlow || !IsFlow(codes[i])) --level;
      bool edge = false;
      bool curved = false;
      for (const auto& n : kNeighbours) {
        const int nx = bx + n[0];
        const int ny = by + n[1];
        if (!foreground(nx, ny)) {
          edge = true;
          // Also keeps the lookup below from indexing outside the map.
          continue;
        }
        const uint8_t other = codes[at(nx, ny)];
        if (IsFlow(codes[i]) && IsFlow(other) &&
            CodeDifference(codes[i], other) > kHighCurvatureCodes) {
          curved = true;
        }
      }
      if (edge) --level;
      if (curved) --level;
      // Deductions can add up to five, so the floor of 1 keeps a poor foreground block distinct
      // from background, which stays at 0.
      map.levels[i] = static_cast<uint8_t>(std::clamp(level, 1, kMaxLevel));
    }
  }
  return map;
}

}  // namespace scanner_api::nfiq
