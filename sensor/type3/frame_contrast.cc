/*
 * Adjusts the tones of a raw frame against a background image, with no state kept between calls.
 * One path whitens what lies close to the background and leaves clearly darker pixels alone. The
 * other levels the frame in place, gathers its histogram and extremes, turns those into a
 * 256-entry table and maps the levelled pixels through it. When no clean background is at hand, a
 * block-wise estimate can be derived from the frame itself.
 */
#include "sensor/type3/frame_contrast.h"

#include <algorithm>
#include <cstring>

#include "imaging/background_filters.h"
#include "sensor/type3/geometry_maps.h"

namespace sensor::type3 {
namespace {

constexpr int kTailCount = 306;  // 0.1 % of a frame: the stretch ignores this many outliers
constexpr int kBlock = 8;
constexpr int kBlocksX = kRawWidth / kBlock, kBlocksY = kRawHeight / kBlock;  // 80 x 60

int LowPoint(const LevelledFrame& f) {
  int count = 0;
  for (int v = 0; v <= 80; ++v) {
    count += f.histogram[v];
    if (count > kTailCount) return v;
  }
  return f.smallest;
}

// A background mean below 180 leaves these bins empty, so the largest level stands in. With the
// matching fallback in LowPoint, low never exceeds high, which the ramp in StretchTable relies on.
int HighPoint(const LevelledFrame& f) {
  int count = 0;
  for (int v = 255; v >= 180; --v) {
    count += f.histogram[v];
    if (count > kTailCount) return v;
  }
  return f.largest;
}

}  // namespace

void DifferenceFrame(const uint8_t* frame, const uint8_t* background, uint8_t* out) {
  for (int i = 0; i < kRawBytes; ++i) {
    const int p = frame[i], g = background[i], e = p - g;
    if (e >= -29) {
      out[i] = 255;
    } else if (e < -70) {
      out[i] = static_cast<uint8_t>(p);
    } else {
      // Here e + 70 runs from 0 to 40, so the ramp starts at p and reaches 225 at e = -30. For g =
      // 200 and p = 150 it gives 150 + 55 * 20 / 40 = 177.
      out[i] = static_cast<uint8_t>(std::clamp(p + (255 - g) * (e + 70) / 40, 0, 255));
    }
  }
}

LevelledFrame LevelAgainstBackground(uint8_t* frame, const uint8_t* background) {
  LevelledFrame f{};
  long long sum = 0;
  for (int i = 0; i < kRawBytes; ++i) sum += background[i];
  f.background_mean = static_cast<int>(sum / kRawBytes);
  f.smallest = 255;
  f.largest = 0;
  const int c = f.background_mean;
  for (int i = 0; i < kRawBytes; ++i) {
    // The cap at c flattens pixels brighter than their background and, as c is at most 255, keeps
    // v a valid histogram index.
    const int v = std::clamp(frame[i] - background[i] + c, 0, c);
    frame[i] = static_cast<uint8_t>(v);
    ++f.histogram[v];
    f.smallest = std::min(f.smallest, v);
    f.largest = std::max(f.largest, v);
  }
  return f;
}

std::array<uint8_t, 256> StretchTable(const LevelledFrame& levelled) {
  const int low = LowPoint(levelled), high = HighPoint(levelled);
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    if (v < low) {
      table[v] = static_cast<uint8_t>(v);
    } else if (v >= high) {
      // Also the whole range when high == low: a flat frame has nothing to
      // stretch, and the ramp below would divide by zero.
      table[v] = 255;
    } else {
      // With low 40 and high 200, level 120 becomes 80 * 215 / 160 + 40.5 = 148; the 0.5 rounds
      // the later truncation.
      const float s = static_cast<float>(v - low) * (255 - low) / (high - low) + low + 0.5f;
      table[v] = static_cast<uint8_t>(std::clamp(s, 0.0f, 255.0f));
    }
  }
  return table;
}

void NormalizeToBackground(uint8_t* frame, const uint8_t* background) {
  // The table is indexed by levelled values, so the frame must be rewritten before the lookup
  // below.
  const std::array<uint8_t, 256> table = StretchTable(LevelAgainstBackground(frame, background));
  for (int i = 0; i < kRawBytes; ++i) frame[i] = table[frame[i]];
}

void EstimateFingerBackground(const uint8_t* frame, uint8_t* out, uint8_t* scratch) {
  uint8_t maxima[kBlocksY][kBlocksX];
  for (int by = 0; by < kBlocksY; ++by) {
    for (int bx = 0; bx < kBlocksX; ++bx) {
      uint8_t m = 0;
      for (int y = 0; y < kBlock; ++y) {
        const uint8_t* row = frame + (by * kBlock + y) * kRawWidth + bx * kBlock;
        m = std::max(m, *std::max_element(row, row + kBlock));
      }
      maxima[by][bx] = m;
    }
  }
  // The median keeps the ridges' bright valleys from a single lit block out
  // of the estimate; the outer ring has no full neighbourhood and stays.
  uint8_t median[kBlocksY][kBlocksX];
  // Gives the outer ring its values; medians are read from maxima, so one result never feeds the
  // next.
  std::memcpy(median, maxima, sizeof median);
  for (int by = 1; by < kBlocksY - 1; ++by) {
    for (int bx = 1; bx < kBlocksX - 1; ++bx) {
      uint8_t n[9];
      int k = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) n[k++] = maxima[by + dy][bx + dx];
      }
      std::nth_element(n, n + 4, n + 9);
      median[by][bx] = n[4];
    }
  }
  for (int y = 0; y < kRawHeight; ++y) {
    for (int x = 0; x < kRawWidth; ++x) out[y * kRawWidth + x] = median[y / kBlock][x / kBlock];
  }
  sensor::imaging::BoxMeanClipped(out, scratch, kRawWidth, kRawHeight, 16);
}

}  // namespace sensor::type3
