// The engine's feature records: the minutiae of one finger with its coarse
// block map of ridge directions (MinutiaSet), what extraction learns besides
// the minutiae (ExtractionInfo), and the working record of one extraction
// (RawFeatures).
//
// Conventions shared by every producer and consumer:
//  - coordinates are integer pixels, x to the right, y down the image;
//  - minutia angles are whole degrees 0..359 counted counterclockwise as seen
//    on the image (0 along +x, 90 toward -y);
//  - block-map values are ridge-direction codes 0..119 (1.5-degree steps
//    measured toward +y), 127 for a block without direction and 255 for
//    background; a value whose low seven bits are all ones is unusable.
//
// The records are plain values owned by whoever creates them; their arrays
// are std::vectors, so they free themselves.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

inline constexpr int kMaxMinutiae = 1000;
inline constexpr int kBlockMapStride = 64;
inline constexpr int kBlockSize = 16;
inline constexpr int kMaxSingularPoints = 100;
inline constexpr uint8_t kBackgroundBlock = 255;
inline constexpr uint8_t kNoDirectionBlock = 127;

using BlockMap = std::array<std::array<uint8_t, kBlockMapStride>, kBlockMapStride>;

// True for block values that carry no ridge direction (127, 255 and the
// other values whose low seven bits are all ones).
constexpr bool IsUnusableBlock(uint8_t value) { return (value & 0x7F) == 0x7F; }

struct MinutiaSet {
  // Number of minutiae held in the arrays; never above capacity().
  int32_t count = 0;
  std::vector<int16_t> x;
  std::vector<int16_t> y;
  std::vector<int16_t> angle;
  std::vector<uint8_t> quality;  // direction disorder 0..255, lower is better
  std::vector<uint8_t> type;     // 0 ridge ending, 1 bifurcation
  uint8_t blockWidth = 0;        // in 16-pixel blocks, at most 64
  uint8_t blockHeight = 0;
  BlockMap blockMap{};

  int capacity() const { return static_cast<int>(x.size()); }
};

struct ExtractionInfo {
  uint8_t keyByte = 0;  // ridge-density key; orders identification candidates
  uint8_t quality = 0;  // 0..100
  int32_t singularCount = 0;
  std::array<int16_t, kMaxSingularPoints> singularX{};
  std::array<int16_t, kMaxSingularPoints> singularY{};
  std::array<int16_t, kMaxSingularPoints> singularDirection{};
  // 1 core, 255 (-1) delta; other values are other windings.
  std::array<uint8_t, kMaxSingularPoints> singularType{};
};

// Working record of one extraction; nothing outside the engine sees it.
struct RawFeatures {
  int32_t count = 0;  // at most kMaxMinutiae
  std::array<int16_t, kMaxMinutiae> x{};
  std::array<int16_t, kMaxMinutiae> y{};
  std::array<int16_t, kMaxMinutiae> angle{};  // below 0: deleted by post-processing
  std::array<uint8_t, kMaxMinutiae> type{};
  std::array<uint8_t, kMaxMinutiae> quality{};
  int32_t singularCount = 0;
  std::array<int16_t, kMaxSingularPoints> singularX{};
  std::array<int16_t, kMaxSingularPoints> singularY{};
  std::array<int16_t, kMaxSingularPoints> singularDirection{};
  std::array<uint8_t, kMaxSingularPoints> singularType{};
  uint8_t keyByte = 0;
  uint8_t blockWidth = 0;
  uint8_t blockHeight = 0;
  BlockMap blockMap{};
};

// Allocates a zeroed set with arrays of capacity 1000 and a zeroed info.
void CreateMinutiaSet(std::unique_ptr<MinutiaSet>* set, std::unique_ptr<ExtractionInfo>* info);

// Sets count to `capacity`, gives the set zeroed arrays of that size and a
// 0 x 0 block map; the block-map contents are kept.
void InitMinutiaSet(MinutiaSet* set, int capacity);

// Releases the five arrays; count becomes 0.
void FreeMinutiaArrays(MinutiaSet* set);

// Releases both records (either may be null).
void DestroyMinutiaSet(std::unique_ptr<MinutiaSet>* set, std::unique_ptr<ExtractionInfo>* info);

// Copies count, the first count minutiae, the block-map size and its used
// rows. A destination too small for the source's count is grown rather than
// overrun.
void CopyMinutiaSet(MinutiaSet* destination, const MinutiaSet& source);

// Keeps, in their order, the minutiae i (0 <= i < count) for which
// keep(i) holds, moving them to the front of the arrays; `count` becomes the
// number kept. `keep` sees the original indices.
template <typename Keep>
void RetainMinutiae(MinutiaSet* set, Keep keep) {
  const int n = set->count < 0 ? 0 : (set->count > set->capacity() ? set->capacity() : set->count);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (!keep(i)) continue;
    set->x[kept] = set->x[i];
    set->y[kept] = set->y[i];
    set->angle[kept] = set->angle[i];
    set->quality[kept] = set->quality[i];
    set->type[kept] = set->type[i];
    ++kept;
  }
  set->count = kept;
}

// Removes, keeping the order of the others, every minutia with a negative
// coordinate or outside the block map.
void ClipMinutiaSetToMap(MinutiaSet* set);

// Number of block-map entries inside blockWidth x blockHeight that are not
// background (255).
int CountForegroundBlocks(const MinutiaSet& set);

}  // namespace engine
