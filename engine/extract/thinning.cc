#include "engine/extract/thinning.h"

#include <initializer_list>
#include <vector>

#include "engine/extract/skeleton.h"

namespace engine {
namespace {

std::array<bool, 256> CodeSet(std::initializer_list<int> codes) {
  std::array<bool, 256> set{};
  for (int c : codes) set[c] = true;
  return set;
}

int RidgeNeighbours(int code) { return __builtin_popcount(static_cast<unsigned>(code)); }

void FillHoles(int width, int height, uint8_t** image) {
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      if (image[y][x] != kRidge && RidgeNeighbours(NeighbourCode(image, x, y)) > 5) {
        image[y][x] = kRidge;
      }
    }
  }
}

// Removes, on the image as it was at the start, every ridge pixel whose
// neighbour code is in `deletions`. Returns whether anything was removed.
bool SubPass(int width, int height, uint8_t** image, const std::array<bool, 256>& deletions,
             std::vector<PixelPoint>& scratch) {
  scratch.clear();
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      if (image[y][x] == kRidge && deletions[NeighbourCode(image, x, y)]) scratch.push_back({x, y});
    }
  }
  for (const PixelPoint& p : scratch) image[p.row][p.column] = kBackground;
  return !scratch.empty();
}

void FinalTouch(int width, int height, uint8_t** image) {
  static const std::array<bool, 256> kBridge = CodeSet({9, 17, 33, 34, 66, 68, 72, 136});
  static const std::array<bool, 256> kBump = CodeSet({21, 69, 81, 84});
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      const int code = NeighbourCode(image, x, y);
      if (image[y][x] != kRidge && kBridge[code]) {
        image[y][x] = kRidge;
      } else if (image[y][x] == kRidge && kBump[code]) {
        image[y][x] = kBackground;
      }
    }
  }
}

}  // namespace

const std::array<bool, 256>& FirstSubPassDeletions() {
  static const std::array<bool, 256> set =
      CodeSet({3,   5,   6,   7,   12,  13,  14,  15,  20,  22,  24,  28,  30,  48,  52,
               54,  56,  60,  62,  96,  112, 120, 129, 131, 133, 135, 141, 143, 192, 193,
               195, 199, 207, 224, 225, 227, 231, 239, 240, 241, 243, 248, 249, 251});
  return set;
}

const std::array<bool, 256>& SecondSubPassDeletions() {
  static const std::array<bool, 256> set =
      CodeSet({3,   6,   7,   12,  14,  15,  24,  28,  30,  31,  48,  56,  60,  62,  63,
               65,  67,  80,  88,  96,  97,  99,  112, 120, 124, 126, 129, 131, 135, 143,
               159, 191, 192, 193, 195, 208, 216, 224, 225, 227, 240, 248, 252, 254});
  return set;
}

int ThinImage(int width, int height, uint8_t** image) {
  if (width < 3 || height < 3) return 0;
  FillHoles(width, height, image);
  std::vector<PixelPoint> scratch;
  int iterations = 0;
  for (bool removed = true; removed;) {
    ++iterations;
    const bool first = SubPass(width, height, image, FirstSubPassDeletions(), scratch);
    const bool second = SubPass(width, height, image, SecondSubPassDeletions(), scratch);
    removed = first || second;
  }
  FinalTouch(width, height, image);
  return iterations;
}

}  // namespace engine
