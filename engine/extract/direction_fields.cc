#include "engine/extract/direction_fields.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/extract/internal/window_sums.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace engine {
namespace {

constexpr uint8_t kBackgroundBit = 0x80;

// Sums at or above this are capped: below it 32-bit arithmetic (much faster
// divisions in the innermost loop) cannot overflow.
constexpr int64_t kSumCap = int64_t{1} << 22;

// The shared rule on sums already below kSumCap, inlined into the per-pixel
// loops.
inline DirectionEstimate EstimateFromSmallSums(int s0, int s45, int s90, int s135,
                                               bool with_weakness) {
  // Quadrant p..p+45 with the smallest pair; sp, sq its bounding sums and
  // ep, eq the sums at right angles to them. Each later quadrant wins when
  // its pair is strictly smaller than the best so far. Written as selects,
  // which the compiler turns into fewer branches than the chain of tests.
  const bool q75 = s90 + s135 < s45 + s90;
  const int best75 = q75 ? s90 + s135 : s45 + s90;
  const bool q105 = s135 + s0 < best75;
  const bool q15 = s0 + s45 < (q105 ? s135 + s0 : best75);
  const int base = q15 ? 15 : q105 ? 105 : q75 ? 75 : 45;
  const int sp = q15 ? s0 : q105 ? s135 : q75 ? s90 : s45;
  const int sq = q15 ? s45 : q105 ? s0 : q75 ? s135 : s90;
  const int ep = q15 ? s90 : q105 ? s45 : q75 ? s0 : s135;
  const int eq = q15 ? s135 : q105 ? s90 : q75 ? s45 : s0;
  DirectionEstimate e;
  const int g = std::max(std::max(s0, s45), std::max(s90, s135));
  e.strength = g;
  const int d = s0 + s45 + s90 + s135 - 4 * g;
  if (d == 0) return e;
  const int i = std::clamp((3 * ep + sq - 3 * eq - sp) * 15 / d, -15, 15);
  const int code = base + i;
  e.code = static_cast<uint8_t>(code == 120 ? 0 : code);
  if (!with_weakness) return e;
  const int lo = sq >= sp ? sp : sq;
  const int hi = sq >= sp ? ep : eq;
  const int j = (15 - std::abs(i)) * (hi - lo) / 30;
  if (hi + j <= 0) {
    e.weakness = 255;
  } else {
    e.weakness = static_cast<uint8_t>(std::min(std::max(lo - j, 0) * 255 / (hi + j), 255));
  }
  return e;
}

inline DirectionEstimate EstimateDirectionInline(const DirectionSums& sums, bool with_weakness) {
  return EstimateFromSmallSums(static_cast<int>(std::min(sums.s0, kSumCap)),
                               static_cast<int>(std::min(sums.s45, kSumCap)),
                               static_cast<int>(std::min(sums.s90, kSumCap)),
                               static_cast<int>(std::min(sums.s135, kSumCap)), with_weakness);
}

// Raw (unscaled) sums of the four absolute differences.
struct RawSums {
  int64_t h = 0, a = 0, v = 0, b = 0;
  void Add(const RawSums& o) {
    h += o.h;
    a += o.a;
    v += o.v;
    b += o.b;
  }
};

// Sums of every cell of a grid of cell_size squares (partial edge cells
// included) and the number of contributing pixels per cell.
struct CellSums {
  int across = 0, down = 0;
  std::vector<RawSums> sums;
  std::vector<int64_t> counts;
};

CellSums SumCells(int width, int height, uint8_t** image, int across, int down, int cell) {
  CellSums cs;
  cs.across = across;
  cs.down = down;
  cs.sums.assign(static_cast<size_t>(across) * down, RawSums{});
  cs.counts.assign(static_cast<size_t>(across) * down, 0);
  const int max_y = std::min(height - 1, down * cell);
  const int max_x = std::min(width - 1, across * cell);
  for (int y = 1; y < max_y; ++y) {
    const uint8_t* up = image[y - 1];
    const uint8_t* mid = image[y];
    const uint8_t* down_row = image[y + 1];
    RawSums* row = cs.sums.data() + static_cast<size_t>(y / cell) * across;
    int64_t* counts = cs.counts.data() + static_cast<size_t>(y / cell) * across;
    // Cell by cell along the row, so no pixel needs a division to find its
    // cell and each cell's part of the row is summed in plain ints.
    for (int cx = 0; cx * cell < max_x; ++cx) {
      const int from = std::max(cx * cell, 1), to = std::min((cx + 1) * cell, max_x);
      int h = 0, a = 0, v = 0, b = 0;
      for (int x = from; x < to; ++x) {
        const int c = mid[x];
        h += std::abs(c - mid[x - 1]) + std::abs(c - mid[x + 1]);
        a += std::abs(c - up[x - 1]) + std::abs(c - down_row[x + 1]);
        v += std::abs(c - up[x]) + std::abs(c - down_row[x]);
        b += std::abs(c - up[x + 1]) + std::abs(c - down_row[x - 1]);
      }
      RawSums& sum = row[cx];
      sum.h += h;
      sum.a += a;
      sum.v += v;
      sum.b += b;
      counts[cx] += std::max(to - from, 0);
    }
  }
  return cs;
}

// Groups cells 2 x 2 (the last group of an odd count holds one).
CellSums Coarsen(const CellSums& fine) {
  CellSums cs;
  cs.across = (fine.across + 1) / 2;
  cs.down = (fine.down + 1) / 2;
  cs.sums.assign(static_cast<size_t>(cs.across) * cs.down, RawSums{});
  cs.counts.assign(static_cast<size_t>(cs.across) * cs.down, 0);
  for (int y = 0; y < fine.down; ++y) {
    for (int x = 0; x < fine.across; ++x) {
      const size_t to = static_cast<size_t>(y / 2) * cs.across + x / 2;
      const size_t from = static_cast<size_t>(y) * fine.across + x;
      cs.sums[to].Add(fine.sums[from]);
      cs.counts[to] += fine.counts[from];
    }
  }
  return cs;
}

// Sums and contributing pixels of the clipped 3 x 3 window of cells.
void WindowOfCells(const CellSums& cs, int cx, int cy, RawSums& sums, int64_t& count, int& cells) {
  sums = RawSums{};
  count = 0;
  cells = 0;
  for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, cs.down - 1); ++y) {
    for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, cs.across - 1); ++x) {
      const size_t i = static_cast<size_t>(y) * cs.across + x;
      sums.Add(cs.sums[i]);
      count += cs.counts[i];
      ++cells;
    }
  }
}

DirectionSums Scaled(const RawSums& r, int64_t divisor) {
  DirectionSums s;
  s.s0 = r.h / divisor;
  s.s45 = r.a * 71 / (100 * divisor);
  s.s90 = r.v / divisor;
  s.s135 = r.b * 71 / (100 * divisor);
  return s;
}

// Direction of one grid cell with sums normalised to 256 contributing pixels.
DirectionEstimate GridCellEstimate(const CellSums& cs, int cx, int cy, int64_t floor) {
  RawSums raw;
  int64_t count = 0;
  int cells = 0;
  WindowOfCells(cs, cx, cy, raw, count, cells);
  const int64_t m = count / 256;
  if (m < 1) return DirectionEstimate{};
  DirectionEstimate e = EstimateDirection(Scaled(raw, m));
  if (floor >= e.strength) e.weakness = 255;
  return e;
}

// True when `fine` lies more than 15 codes from `coarse` on the code circle.
bool FarFromCoarse(int fine, int coarse) {
  const int lower = coarse < 15 ? coarse + 105 : coarse - 15;
  const int upper = coarse > 105 ? coarse - 105 : coarse + 15;
  if (lower < upper) return fine < lower || fine > upper;
  return fine >= upper && fine <= lower;
}

bool ValidCode(int code) { return code < 120; }

// Number of inner positions (not on the first or last one) within radius of
// pos on a line of `size`: the rows or columns a clipped window draws on.
int64_t InnerSpan(int pos, int radius, int size) {
  return std::max(std::min(pos + radius, size - 2) - std::max(pos - radius, 1) + 1, 0);
}

enum class PixelMode { kRaw, kNormalised };

// |p - q| in 8 bits, written so the compiler vectorises it.
inline uint8_t AbsDiff(uint8_t p, uint8_t q) { return static_cast<uint8_t>(p > q ? p - q : q - p); }

// out[i] = |centre[i] - before[i]| + |centre[i] - after[i]|: one channel
// at a time, so the loop has few enough streams to vectorise.
void PairDiffs(const uint8_t* centre, const uint8_t* before, const uint8_t* after, uint16_t* out,
               int n) {
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<uint16_t>(AbsDiff(centre[i], before[i]) + AbsDiff(centre[i], after[i]));
}

// Window sums of the four difference channels, one output row at a time.
// Channel values of the rows inside the window wait in a ring; per-column
// sums over the window's rows are kept up to date as rows enter and leave,
// and a prefix sum along each output row gives every window of that row.
// The channels are stored one after another (not interleaved) so each step
// is a plain loop over a row that the compiler vectorises.
class DirectionWindowSums {
 public:
  static constexpr int kChannels = 4;

  DirectionWindowSums(int width, int height, const uint8_t* const* image, int radius)
      : width_(width),
        height_(height),
        radius_(radius),
        ring_rows_(2 * radius + 2),
        image_(image),
        ring_(static_cast<size_t>(ring_rows_) * kChannels * width),
        column_(static_cast<size_t>(kChannels) * width, 0),
        prefix_(static_cast<size_t>(kChannels) * (width + 1), 0),
        windows_(static_cast<size_t>(kChannels) * width, 0) {}

  // Makes the sums of output row y ready in window(c)[x]; rows must come in
  // order 0, 1, 2, ... The image rows below y + radius + 1 are read before
  // this returns, so the caller may overwrite rows up to y afterwards.
  void PrepareRow(int y) {
    if (y == 0) {
      for (int r = 0; r <= std::min(radius_, height_ - 1); ++r) AddRow(r);
    } else {
      const bool adds = y + radius_ < height_, removes = y - radius_ - 1 >= 0;
      if (adds && removes) {
        ReplaceRow(y + radius_, y - radius_ - 1);
      } else if (adds) {
        AddRow(y + radius_);
      } else if (removes) {
        RemoveRow(y - radius_ - 1);
      }
    }
    // A local width: stores through int32_t pointers could otherwise change
    // width_ as far as the compiler knows, which blocks vectorising.
    const int w = width_;
    for (int c = 0; c < kChannels; ++c) {
      int32_t* p = Prefix(c);
      PrefixSums(column_.data() + static_cast<size_t>(c) * w, w, p);
      WindowsOfRow(p, MutableWindows(c));
    }
    // The diagonal sums are weighed by 0.71 (the longer step). Sums are never
    // negative, so unsigned arithmetic gives the same quotient and lets the
    // division by a constant vectorise.
    for (int c : {1, 3}) {
      int32_t* window = MutableWindows(c);
      for (int x = 0; x < w; ++x)
        window[x] = static_cast<int32_t>(static_cast<uint32_t>(window[x]) * 71u / 100u);
    }
  }

  // Sums of channel c over the clipped windows of the current row, the
  // diagonal channels (1 and 3) already weighed. 32-bit: a 25 x 25 window
  // sums to at most 625 x 510.
  const int32_t* Windows(int c) const { return windows_.data() + static_cast<size_t>(c) * width_; }

 private:
  int32_t* MutableWindows(int c) { return windows_.data() + static_cast<size_t>(c) * width_; }

  // p[x] = col[0] + ... + col[x - 1] for x = 0..w. Each sum depends on the
  // one before, which keeps a plain loop from vectorising; four lanes add
  // their left neighbours in two shifted steps and carry the running total.
  static void PrefixSums(const int32_t* col, int w, int32_t* p) {
    p[0] = 0;
    int x = 0;
    int32_t run = 0;
#ifdef __SSE2__
    __m128i carry = _mm_setzero_si128();
    for (; x + 4 <= w; x += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + x));
      v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
      v = _mm_add_epi32(v, carry);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x + 1), v);
      carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
    }
    run = p[x];
#endif
    for (; x < w; ++x) p[x + 1] = run += col[x];
  }

  // window[x] = p[min(x + r, w - 1) + 1] - p[max(x - r, 0)]; the clipping
  // only matters near the ends, so the long middle is a plain loop.
  void WindowsOfRow(const int32_t* __restrict p, int32_t* __restrict window) const {
    const int w = width_, r = radius_;
    const int middle_from = std::min(r, w);
    const int middle_to = std::max(middle_from, w - r);
    for (int x = 0; x < middle_from; ++x) window[x] = p[std::min(x + r, w - 1) + 1] - p[0];
    for (int x = middle_from; x < middle_to; ++x) window[x] = p[x + r + 1] - p[x - r];
    for (int x = middle_to; x < w; ++x) window[x] = p[w] - p[std::max(x - r, 0)];
  }

  uint16_t* Slot(int y, int c) {
    return ring_.data() + (static_cast<size_t>(y % ring_rows_) * kChannels + c) * width_;
  }
  int32_t* Prefix(int c) { return prefix_.data() + static_cast<size_t>(c) * (width_ + 1); }

  // Absolute differences of each pixel to its two neighbours along 0, 45,
  // 90 and 135 degrees; border pixels contribute nothing.
  void FillRow(int y) {
    const int w = width_;
    uint16_t* __restrict h = Slot(y, 0);
    uint16_t* __restrict a = Slot(y, 1);
    uint16_t* __restrict v = Slot(y, 2);
    uint16_t* __restrict b = Slot(y, 3);
    if (y < 1 || y > height_ - 2 || w < 3) {
      std::fill(h, h + w, 0);
      std::fill(a, a + w, 0);
      std::fill(v, v + w, 0);
      std::fill(b, b + w, 0);
      return;
    }
    const uint8_t* up = image_[y - 1];
    const uint8_t* mid = image_[y];
    const uint8_t* down = image_[y + 1];
    h[0] = a[0] = v[0] = b[0] = 0;
    h[w - 1] = a[w - 1] = v[w - 1] = b[w - 1] = 0;
    PairDiffs(mid + 1, mid, mid + 2, h + 1, w - 2);
    PairDiffs(mid + 1, up, down + 2, a + 1, w - 2);
    PairDiffs(mid + 1, up + 1, down + 1, v + 1, w - 2);
    PairDiffs(mid + 1, up + 2, down, b + 1, w - 2);
  }

  void AddRow(int y) {
    FillRow(y);
    const int w = width_;
    for (int c = 0; c < kChannels; ++c) {
      const uint16_t* __restrict r = Slot(y, c);
      int32_t* __restrict col = column_.data() + static_cast<size_t>(c) * w;
      for (int x = 0; x < w; ++x) col[x] += r[x];
    }
  }

  // AddRow(added) and RemoveRow(removed) in one pass over the column sums
  // (the two rows lie in different ring slots: they are 2 r + 1 apart).
  void ReplaceRow(int added, int removed) {
    FillRow(added);
    const int w = width_;
    for (int c = 0; c < kChannels; ++c) {
      const uint16_t* __restrict in = Slot(added, c);
      const uint16_t* __restrict out = Slot(removed, c);
      int32_t* __restrict col = column_.data() + static_cast<size_t>(c) * w;
      for (int x = 0; x < w; ++x) col[x] += in[x] - out[x];
    }
  }

  void RemoveRow(int y) {
    const int w = width_;
    for (int c = 0; c < kChannels; ++c) {
      const uint16_t* __restrict r = Slot(y, c);
      int32_t* __restrict col = column_.data() + static_cast<size_t>(c) * w;
      for (int x = 0; x < w; ++x) col[x] -= r[x];
    }
  }

  int width_, height_, radius_, ring_rows_;
  const uint8_t* const* image_;
  std::vector<uint16_t> ring_;
  std::vector<int32_t> column_;
  std::vector<int32_t> prefix_;
  std::vector<int32_t> windows_;
};

// Calls out(x, y, estimate) for every pixel in row-major order; the window
// sums are taken before the output reaches a row, so out may overwrite the
// image.
template <typename Out>
void ForEachPixelDirection(int width, int height, uint8_t** image, int radius, PixelMode mode,
                           bool with_weakness, Out out) {
  if (width <= 0 || height <= 0 || radius < 0) return;
  // Larger windows would let the sums reach the cap, where the rule needs
  // 64-bit arithmetic; the pipelines use radius 12.
  radius = std::min(radius, kMaxPixelDirectionRadius);
  const int64_t full = static_cast<int64_t>(2 * radius + 1) * (2 * radius + 1);
  static_assert((2 * kMaxPixelDirectionRadius + 1) * (2 * kMaxPixelDirectionRadius + 1) * 510 <
                kSumCap);
  DirectionWindowSums sums(width, height, image, radius);
  // Contributing pixels of a window: columns in times rows in.
  std::vector<int64_t> columns_in(width);
  for (int x = 0; x < width; ++x) columns_in[x] = InnerSpan(x, radius, width);
  for (int y = 0; y < height; ++y) {
    sums.PrepareRow(y);
    const int32_t* w0 = sums.Windows(0);
    const int32_t* w45 = sums.Windows(1);
    const int32_t* w90 = sums.Windows(2);
    const int32_t* w135 = sums.Windows(3);
    const int64_t rows_in = InnerSpan(y, radius, height);
    for (int x = 0; x < width; ++x) {
      int s0 = w0[x], s45 = w45[x], s90 = w90[x], s135 = w135[x];
      // Scaling a clipped window up to a full one keeps each sum at most 510
      // per pixel of the full window, below the cap.
      if (mode == PixelMode::kNormalised) {
        const int64_t n = columns_in[x] * rows_in;
        if (n > 0 && n < full) {
          s0 = static_cast<int>(s0 * full / n);
          s45 = static_cast<int>(s45 * full / n);
          s90 = static_cast<int>(s90 * full / n);
          s135 = static_cast<int>(s135 * full / n);
        }
      }
      out(x, y, EstimateFromSmallSums(s0, s45, s90, s135, with_weakness));
    }
  }
}

void PixelFieldWithFloor(int width, int height, uint8_t** image, uint8_t** directions, int radius,
                         PixelMode mode, int64_t floor) {
  ForEachPixelDirection(width, height, image, radius, mode, true,
                        [&](int x, int y, const DirectionEstimate& e) {
                          directions[y][x] = e.code;
                          image[y][x] = floor >= e.strength ? 255 : e.weakness;
                        });
}

}  // namespace

DirectionEstimate EstimateDirection(const DirectionSums& sums, bool with_weakness) {
  return EstimateDirectionInline(sums, with_weakness);
}

void BlockDirectionField(int width, int height, uint8_t** image, int blocks_across, int blocks_down,
                         int block_size, uint8_t* codes, uint8_t* weakness,
                         int block_contrast_min) {
  if (blocks_across <= 0 || blocks_down <= 0) return;
  const CellSums cs = SumCells(width, height, image, blocks_across, blocks_down, block_size);
  const int64_t floor = 512LL * block_contrast_min;
  for (int by = 0; by < blocks_down; ++by) {
    for (int bx = 0; bx < blocks_across; ++bx) {
      RawSums raw;
      int64_t count = 0;
      int cells = 0;
      WindowOfCells(cs, bx, by, raw, count, cells);
      DirectionEstimate e = EstimateDirection(Scaled(raw, cells));
      if (floor >= e.strength) e.weakness = 255;
      codes[by * blocks_across + bx] = e.code;
      weakness[by * blocks_across + bx] = e.weakness;
    }
  }
}

void GridDirectionField(int width, int height, uint8_t** image, int cells_across, int cells_down,
                        int cell_size, uint8_t* codes, uint8_t* corrected, uint8_t* weakness,
                        int block_contrast_min) {
  if (cells_across <= 0 || cells_down <= 0) return;
  const CellSums fine = SumCells(width, height, image, cells_across, cells_down, cell_size);
  const CellSums coarse = Coarsen(fine);
  std::vector<uint8_t> coarse_codes(static_cast<size_t>(coarse.across) * coarse.down);
  for (int y = 0; y < coarse.down; ++y) {
    for (int x = 0; x < coarse.across; ++x) {
      coarse_codes[static_cast<size_t>(y) * coarse.across + x] =
          GridCellEstimate(coarse, x, y, 2048LL * block_contrast_min).code;
    }
  }
  for (int y = 0; y < cells_down; ++y) {
    for (int x = 0; x < cells_across; ++x) {
      const DirectionEstimate e = GridCellEstimate(fine, x, y, 512LL * block_contrast_min);
      const size_t i = static_cast<size_t>(y) * cells_across + x;
      codes[i] = e.code;
      weakness[i] = e.weakness;
      const int c = coarse_codes[static_cast<size_t>(y / 2) * coarse.across + x / 2];
      const bool replace = ValidCode(e.code) && ValidCode(c) && FarFromCoarse(e.code, c);
      corrected[i] = replace ? static_cast<uint8_t>(c) : e.code;
    }
  }
}

void PixelDirectionField(int width, int height, uint8_t** image, uint8_t** directions, int radius,
                         int pixel_contrast_min) {
  const int64_t side = 2 * std::min(radius, kMaxPixelDirectionRadius) + 1;
  PixelFieldWithFloor(width, height, image, directions, radius, PixelMode::kRaw,
                      side * side * 2 * pixel_contrast_min);
}

void PixelDirectionFieldNormalised(int width, int height, uint8_t** image, uint8_t** directions,
                                   int radius, int contrast_min) {
  const int64_t side = 2 * std::min(radius, kMaxPixelDirectionRadius) + 1;
  PixelFieldWithFloor(width, height, image, directions, radius, PixelMode::kNormalised,
                      side * side * 2 * contrast_min);
}

void MeasurePixelDirections(int width, int height, uint8_t** image, int radius, uint8_t** codes,
                            bool keep_background_bit, uint8_t** weakness) {
  ForEachPixelDirection(width, height, image, radius, PixelMode::kRaw, weakness != nullptr,
                        [&](int x, int y, const DirectionEstimate& e) {
                          if (codes != nullptr) {
                            const uint8_t bit =
                                keep_background_bit ? (codes[y][x] & kBackgroundBit) : 0;
                            codes[y][x] = static_cast<uint8_t>(bit | e.code);
                          }
                          if (weakness != nullptr) weakness[y][x] = e.weakness;
                        });
}

void SegmentBlocks(int blocks_across, int blocks_down, uint8_t* codes, const uint8_t* weakness,
                   int block_weakness_max) {
  for (int by = 0; by < blocks_down; ++by) {
    for (int bx = 0; bx < blocks_across; ++bx) {
      int clear = 0;
      for (int y = std::max(by - 1, 0); y <= std::min(by + 1, blocks_down - 1); ++y) {
        for (int x = std::max(bx - 1, 0); x <= std::min(bx + 1, blocks_across - 1); ++x) {
          if (weakness[y * blocks_across + x] < block_weakness_max) ++clear;
        }
      }
      if (clear <= 4) codes[by * blocks_across + bx] = kBackgroundCode;
    }
  }
}

int SegmentPixels(int width, int height, uint8_t** directions, uint8_t** weakness,
                  const SingularList& singular, int radius, int pixel_weakness_max) {
  const int64_t side = 2 * radius + 1;
  const int64_t needed = side * side / 2;
  int64_t total = 0;
  int64_t foreground = 0;
  internal::ForEachWindowSum<1>(
      width, height, radius,
      [&](int x, int y, internal::Values<1>& v) { v[0] = weakness[y][x] < pixel_weakness_max; },
      [&](int x, int y, const internal::Values<1>& clear, int) {
        bool keep = clear[0] > needed;
        for (int i = 0; !keep && i < singular.count; ++i) {
          const int dx = x - singular.x[i], dy = y - singular.y[i];
          keep = dx * dx + dy * dy < 256;
        }
        if (keep) {
          total += weakness[y][x];
          ++foreground;
        } else {
          directions[y][x] |= kBackgroundBit;
        }
      });
  return foreground == 0 ? 255 : static_cast<int>(total / foreground);
}

}  // namespace engine
