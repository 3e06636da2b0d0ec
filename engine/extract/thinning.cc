#include "engine/extract/thinning.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/extract/skeleton.h"

namespace engine {
namespace {

std::array<bool, 256> CodeSet(std::initializer_list<int> codes) {
  std::array<bool, 256> set{};
  for (int c : codes) set[c] = true;
  return set;
}

// Counts the set bits of an 8-bit neighbour code. Written out because a
// portable x86-64 build turns __builtin_popcount into a library call, which
// dominated this hot loop.
int RidgeNeighbours(int code) {
  unsigned v = static_cast<unsigned>(code);
  v = v - ((v >> 1) & 0x55u);
  v = (v & 0x33u) + ((v >> 2) & 0x33u);
  return static_cast<int>((v + (v >> 4)) & 0x0Fu);
}

void FillHoles(int width, int height, uint8_t** image) {
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      if (image[y][x] != kRidge && RidgeNeighbours(NeighbourCode(image, x, y)) > 5) {
        image[y][x] = kRidge;
      }
    }
  }
}

// Neighbour codes of the ridge pixels, kept up to date as pixels are removed
// so the sub-passes need not recompute them from the image each time. Pixels
// go by their index y * width + x: a list entry takes four bytes, and the
// eight neighbours lie one step or one row away.
class RidgeCodes {
 public:
  RidgeCodes(int width, int height) : width_(width), codes_(static_cast<size_t>(width) * height) {}

  uint32_t IndexOf(int x, int y) const { return static_cast<uint32_t>(y) * width_ + x; }
  uint8_t& At(uint32_t i) { return codes_[i]; }

  // Clears the bit that pixel i sets in the code of each of its neighbours.
  void Remove(uint32_t i) {
    const uint32_t w = width_;
    codes_[i + w] &= ~1u;
    codes_[i + w - 1] &= ~2u;
    codes_[i - 1] &= ~4u;
    codes_[i - w - 1] &= ~8u;
    codes_[i - w] &= ~16u;
    codes_[i - w + 1] &= ~32u;
    codes_[i + 1] &= ~64u;
    codes_[i + w + 1] &= ~128u;
  }

  void Erase(uint8_t** image, uint32_t i) const { image[i / width_][i % width_] = kBackground; }

 private:
  uint32_t width_;
  std::vector<uint8_t> codes_;
};

// Removes, on the image as it was at the start, every ridge pixel of
// `ridge` whose neighbour code is in `deletions`; the removed pixels leave
// the list for `removed` (room for the whole list). Returns whether anything
// was removed. Each pixel is written to both lists and kept in the one its
// code selects, without a branch: which pixels go follows no pattern the
// branch predictor could learn.
bool SubPass(uint8_t** image, const std::array<bool, 256>& deletions, RidgeCodes& codes,
             std::vector<uint32_t>& ridge, uint32_t* removed) {
  std::size_t kept = 0, gone = 0;
  uint32_t* list = ridge.data();
  const std::size_t n = ridge.size();
  for (std::size_t k = 0; k < n; ++k) {
    const uint32_t i = list[k];
    const std::size_t remove = deletions[codes.At(i)];
    removed[gone] = i;
    list[kept] = i;
    gone += remove;
    kept += 1 - remove;
  }
  ridge.resize(kept);
  for (std::size_t k = 0; k < gone; ++k) {
    codes.Erase(image, removed[k]);
    codes.Remove(removed[k]);
  }
  return gone != 0;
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
  // Only ridge pixels of the inner image can be removed; keep them in a list
  // so later iterations do not rescan the background.
  std::vector<uint32_t> ridge;
  // Sized once: growing the lists pixel by pixel reallocates and copies
  // them several times, which cost more than the thinning itself.
  size_t ridge_pixels = 0;
  for (int y = 1; y < height - 1; ++y) {
    ridge_pixels += static_cast<size_t>(std::count(image[y] + 1, image[y] + width - 1, kRidge));
  }
  ridge.reserve(ridge_pixels);
  // Left unset: a sub-pass writes only the front part it then reads.
  const std::unique_ptr<uint32_t[]> removed(new uint32_t[ridge_pixels + 1]);
  RidgeCodes codes(width, height);
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      if (image[y][x] == kRidge) {
        const uint32_t i = codes.IndexOf(x, y);
        ridge.push_back(i);
        codes.At(i) = static_cast<uint8_t>(NeighbourCode(image, x, y));
      }
    }
  }
  int iterations = 0;
  for (bool any = true; any;) {
    ++iterations;
    const bool first = SubPass(image, FirstSubPassDeletions(), codes, ridge, removed.get());
    const bool second = SubPass(image, SecondSubPassDeletions(), codes, ridge, removed.get());
    any = first || second;
  }
  FinalTouch(width, height, image);
  return iterations;
}

}  // namespace engine
