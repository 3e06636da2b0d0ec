/*
 * Computes 9 x 9 means and extremes of byte planes, and a low and a high cut value from a 256-bin
 * histogram. The two window filters check first that one whole window fits, then visit only
 * centres whose window lies inside the plane, so they need no edge handling. The histogram walk
 * covers the same centres without a size check, since its loops do not run on a plane that is too
 * small.
 */
#include "diag/common/merge_primitives.h"

#include <algorithm>
#include <array>

#include "imaging/integral_table.h"

namespace diag {
namespace {

constexpr int kWindow = 2 * kMergeWindowRadius + 1;
constexpr int kWindowArea = kWindow * kWindow;

bool HasInterior(int width, int height) { return width >= kWindow && height >= kWindow; }

}  // namespace

void Box9(const uint8_t* plane, uint8_t* target, int width, int height,
          std::vector<int32_t>& table) {
  if (!HasInterior(width, height)) return;
  // assign also zeroes whatever an earlier call left in the reused vector.
  table.assign(static_cast<size_t>(width + 1) * (height + 1), 0);
  // Height goes before width here, the reverse of this function's own order.
  sensor::imaging::BuildIntegralTable(plane, table.data(), height, width);
  const int r = kMergeWindowRadius;
  for (int y = r; y < height - r; ++y) {
    uint8_t* out = target + static_cast<size_t>(y) * width;
    for (int x = r; x < width - r; ++x) {
      const int32_t sum =
          sensor::imaging::WindowSum(table.data(), width, y - r, x - r, y + r, x + r);
      out[x] = static_cast<uint8_t>(sum / kWindowArea);
    }
  }
}

// Unlike in Box9, the outputs must not overlap `plane`: centre row 5 reads rows 1 to 9, and row 4
// has been written by then.
void Extremes9(const uint8_t* plane, uint8_t* minimum, uint8_t* maximum, int width, int height) {
  if (!HasInterior(width, height)) return;
  const int r = kMergeWindowRadius;
  std::vector<uint8_t> column_min(static_cast<size_t>(width));
  std::vector<uint8_t> column_max(static_cast<size_t>(width));
  for (int y = r; y < height - r; ++y) {
    // Extremes of the nine rows around y, per column.
    const uint8_t* first = plane + static_cast<size_t>(y - r) * width;
    std::copy(first, first + width, column_min.begin());
    std::copy(first, first + width, column_max.begin());
    for (int k = 1; k < kWindow; ++k) {
      const uint8_t* row = first + static_cast<size_t>(k) * width;
      for (int x = 0; x < width; ++x) {
        column_min[x] = std::min(column_min[x], row[x]);
        column_max[x] = std::max(column_max[x], row[x]);
      }
    }
    uint8_t* out_min = minimum + static_cast<size_t>(y) * width;
    uint8_t* out_max = maximum + static_cast<size_t>(y) * width;
    for (int x = r; x < width - r; ++x) {
      out_min[x] = *std::min_element(&column_min[x - r], &column_min[x - r] + kWindow);
      out_max[x] = *std::max_element(&column_max[x - r], &column_max[x - r] + kWindow);
    }
  }
}

PercentilePair PercentilePairOf(const uint8_t* plane, int width, int height) {
  std::array<int64_t, 256> histogram{};
  int64_t n = 0;
  const int r = kMergeWindowRadius;
  for (int y = r; y < height - r; ++y) {
    const uint8_t* row = plane + static_cast<size_t>(y) * width;
    for (int x = r; x < width - r; ++x) {
      ++histogram[row[x]];
      ++n;
    }
  }
  // Three percent of n, rounded to nearest: n = 1000 gives 3050 / 100 = 30, so the bin holding the
  // 31st value ends each walk.
  const int64_t cut = (3 * n + 50) / 100;
  // These values survive only when n is 0; from n = 1 on the cut is below n, so both walks find a
  // bin.
  PercentilePair pair{255, 0};
  int64_t count = 0;
  for (int v = 0; v < 256; ++v) {
    count += histogram[v];
    if (count > cut) {
      pair.lo = std::max(v - 1, 0);
      break;
    }
  }
  count = 0;
  for (int v = 255; v >= 0; --v) {
    count += histogram[v];
    if (count > cut) {
      pair.hi = std::min(v + 1, 255);
      break;
    }
  }
  return pair;
}

}  // namespace diag
