/*
 * Manages the storage of minutia sets and filters or counts their contents. The five arrays run in
 * parallel, one index per minutia, and capacity() is the size of x, so code that resizes one must
 * resize all. Loops over the block map are limited to its 64 x 64 storage, whatever the stored
 * sides say.
 */
#include "engine/core/minutia_set.h"

#include <algorithm>

namespace engine {

void CreateMinutiaSet(std::unique_ptr<MinutiaSet>* set, std::unique_ptr<ExtractionInfo>* info) {
  *set = std::make_unique<MinutiaSet>();
  // The new set reports 1000 zeroed minutiae until its count is changed.
  InitMinutiaSet(set->get(), kMaxMinutiae);
  *info = std::make_unique<ExtractionInfo>();
}

void InitMinutiaSet(MinutiaSet* set, int capacity) {
  const size_t n = static_cast<size_t>(std::max(capacity, 0));
  set->count = static_cast<int32_t>(n);
  set->x.assign(n, 0);
  set->y.assign(n, 0);
  set->angle.assign(n, 0);
  set->quality.assign(n, 0);
  set->type.assign(n, 0);
  set->blockWidth = 0;
  set->blockHeight = 0;
}

void FreeMinutiaArrays(MinutiaSet* set) {
  set->type = {};
  set->quality = {};
  set->angle = {};
  set->y = {};
  set->x = {};
  set->count = 0;
}

void DestroyMinutiaSet(std::unique_ptr<MinutiaSet>* set, std::unique_ptr<ExtractionInfo>* info) {
  if (info != nullptr) info->reset();
  if (set != nullptr) set->reset();
}

namespace {

template <typename T>
void CopyPrefix(std::vector<T>* destination, const std::vector<T>& source, size_t n) {
  // Never shrinks, so a larger destination keeps its capacity and its old entries past n; only
  // count marks what is valid.
  if (destination->size() < n) destination->resize(n);
  std::copy_n(source.begin(), n, destination->begin());
}

}  // namespace

void CopyMinutiaSet(MinutiaSet* destination, const MinutiaSet& source) {
  const size_t n = static_cast<size_t>(std::clamp(source.count, 0, source.capacity()));
  destination->count = static_cast<int32_t>(n);
  CopyPrefix(&destination->x, source.x, n);
  CopyPrefix(&destination->y, source.y, n);
  CopyPrefix(&destination->angle, source.angle, n);
  CopyPrefix(&destination->quality, source.quality, n);
  CopyPrefix(&destination->type, source.type, n);
  destination->blockWidth = source.blockWidth;
  destination->blockHeight = source.blockHeight;
  const int width = std::min<int>(source.blockWidth, kBlockMapStride);
  const int height = std::min<int>(source.blockHeight, kBlockMapStride);
  for (int row = 0; row < height; ++row) {
    std::copy_n(source.blockMap[row].begin(), width, destination->blockMap[row].begin());
  }
}

void ClipMinutiaSetToMap(MinutiaSet* set) {
  // The test may read the arrays while RetainMinutiae compacts them, because entries move only to
  // the same or a lower index, so entry i is still intact when tested.
  RetainMinutiae(set, [set](int i) {
    const int x = set->x[i];
    const int y = set->y[i];
    // Shifting by 4 gives the block index: in a map 20 blocks wide, x = 319 is in block 19 and
    // stays, while 320 is dropped.
    return x >= 0 && y >= 0 && (x >> 4) < set->blockWidth && (y >> 4) < set->blockHeight;
  });
}

int CountForegroundBlocks(const MinutiaSet& set) {
  const int width = std::min<int>(set.blockWidth, kBlockMapStride);
  const int height = std::min<int>(set.blockHeight, kBlockMapStride);
  int count = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      // Blocks without a direction (127) count as foreground too.
      if (set.blockMap[row][column] != kBackgroundBlock) ++count;
    }
  }
  return count;
}

}  // namespace engine
