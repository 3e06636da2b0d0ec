/*
 * Scales 8-bit images by linear interpolation in two separable passes. Both entry points check
 * their arguments and pass row pointers to one shared routine, which blends along the source rows
 * into a temporary image of destination width and source height, then blends neighbouring rows of
 * that image into the destination. One table of positions and weights, built per call from the two
 * resolutions, drives both passes.
 */
#include "engine/core/resample.h"

#include <algorithm>
#include <vector>

namespace engine {
namespace {

constexpr int kOne = 1024;

// Source position and weight of the left (upper) sample for each output
// index; one table serves both axes.
struct SamplePlan {
  std::vector<int> position;
  std::vector<int> weight;
};

SamplePlan MakePlan(int count, int sourceResolution, int destinationResolution) {
  SamplePlan plan;
  plan.position.resize(count);
  plan.weight.resize(count);
  for (int i = 0; i < count; ++i) {
    // 64 bits because this product is multiplied by kOne below. With source 3 and destination 2,
    // index 1 gives scaled 3, position 1 and weight 1024 - 1536 % 1024 = 512, halfway between
    // samples 1 and 2.
    const int64_t scaled = static_cast<int64_t>(i) * sourceResolution;
    plan.position[i] = static_cast<int>(scaled / destinationResolution);
    // The remainder is at most 1023, so the weight stays in 1..1024; an exact hit gives 1024 and
    // the right sample adds nothing.
    plan.weight[i] = kOne - static_cast<int>((scaled * kOne / destinationResolution) % kOne);
  }
  return plan;
}

inline uint8_t Blend(int weight, int a, int b) {
  // The weights sum to 1024, so the result cannot exceed 255. Adding 512 rounds to nearest: weight
  // 512 on 10 and 13 gives 12288 >> 10 = 12.
  return static_cast<uint8_t>((weight * a + (kOne - weight) * b + 512) >> 10);
}

// Output sample i of a line of `length` source samples read through `get`.
template <typename Get>
uint8_t Sample(const SamplePlan& plan, int i, int length, Get get) {
  const int p = std::min(plan.position[i], length - 1);
  // The last sample has no right neighbour, so p + 1 is read only below it.
  if (p < length - 1) return Blend(plan.weight[i], get(p), get(p + 1));
  return static_cast<uint8_t>(get(p));
}

void Resample(const uint8_t* const* source, int sourceWidth, int sourceHeight, int sourceResolution,
              uint8_t* const* destination, int destinationWidth, int destinationHeight,
              int destinationResolution) {
  // Sized for the longer destination side, since columns and rows both index it.
  const SamplePlan plan = MakePlan(std::max(destinationWidth, destinationHeight), sourceResolution,
                                   destinationResolution);
  RowImage horizontal(destinationWidth, sourceHeight);
  for (int row = 0; row < sourceHeight; ++row) {
    const uint8_t* s = source[row];
    uint8_t* t = horizontal[row];
    for (int j = 0; j < destinationWidth; ++j) {
      t[j] = Sample(plan, j, sourceWidth, [s](int p) { return s[p]; });
    }
  }
  for (int i = 0; i < destinationHeight; ++i) {
    uint8_t* d = destination[i];
    const int p = std::min(plan.position[i], sourceHeight - 1);
    // No row lies below the last one, so it is copied unblended.
    if (p >= sourceHeight - 1) {
      std::copy_n(horizontal[p], destinationWidth, d);
      continue;
    }
    const uint8_t* upper = horizontal[p];
    const uint8_t* lower = horizontal[p + 1];
    for (int j = 0; j < destinationWidth; ++j) d[j] = Blend(plan.weight[i], upper[j], lower[j]);
  }
}

bool ValidSizes(int sourceWidth, int sourceHeight, int sourceResolution, int destinationWidth,
                int destinationHeight, int destinationResolution) {
  return sourceWidth > 0 && sourceHeight > 0 && sourceResolution > 0 && destinationWidth > 0 &&
         destinationHeight > 0 && destinationResolution > 0;
}

}  // namespace

void ResampleImageToRows(const uint8_t* source, int sourceWidth, int sourceHeight,
                         int sourceResolution, uint8_t* const* destination, int destinationWidth,
                         int destinationHeight, int destinationResolution) {
  if (source == nullptr || destination == nullptr ||
      !ValidSizes(sourceWidth, sourceHeight, sourceResolution, destinationWidth, destinationHeight,
                  destinationResolution)) {
    return;
  }
  std::vector<const uint8_t*> rows(sourceHeight);
  for (int i = 0; i < sourceHeight; ++i) rows[i] = source + static_cast<size_t>(i) * sourceWidth;
  Resample(rows.data(), sourceWidth, sourceHeight, sourceResolution, destination, destinationWidth,
           destinationHeight, destinationResolution);
}

void ResampleRows(const uint8_t* const* source, int sourceWidth, int sourceHeight,
                  int sourceResolution, RowImage* destination, int* destinationWidth,
                  int* destinationHeight, int destinationResolution) {
  // Must precede the divisions below; on this return none of the outputs is written.
  if (sourceResolution <= 0 || destinationResolution <= 0) return;
  const int width = static_cast<int>(static_cast<int64_t>(sourceWidth) * destinationResolution /
                                     sourceResolution);
  const int height = static_cast<int>(static_cast<int64_t>(sourceHeight) * destinationResolution /
                                      sourceResolution);
  *destinationWidth = width;
  *destinationHeight = height;
  *destination = AllocImageRows(width, height);
  // The sizes and a zeroed image are already stored here, so a null source yields a blank
  // destination of the scaled size.
  if (source == nullptr || !ValidSizes(sourceWidth, sourceHeight, sourceResolution, width, height,
                                       destinationResolution)) {
    return;
  }
  Resample(source, sourceWidth, sourceHeight, sourceResolution, destination->rows(), width, height,
           destinationResolution);
}

}  // namespace engine
