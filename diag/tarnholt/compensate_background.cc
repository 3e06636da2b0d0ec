#include "diag/tarnholt/compensate_background.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "diag/common/is_image.h"
#include "imaging/integral_table.h"

namespace diag::tarnholt {
namespace {

// The 9 x 9 windows reach four cells to every side of the centre.
constexpr int kReach = 4;
constexpr int kWindow = 2 * kReach + 1;
constexpr int kWindowArea = kWindow * kWindow;
// A grid below 9 x 9 cells has no interior cell.
constexpr int kMinimumCells = kWindow;
// Only frame pixels slightly darker than the background (no finger) enter
// the brightness statistics.
constexpr int kStatisticsBand = 16;
constexpr int kOffsetMargin = 10;
constexpr int kWhiteRows = 10;

// The half-size grid: `rows` x `columns` cells of one byte, in storage of
// the call's workspace.
struct Grid {
  int rows = 0;
  int columns = 0;
  std::span<uint8_t> cells;
  Grid(int r, int c, std::span<uint8_t> storage, uint8_t fill)
      : rows(r), columns(c), cells(storage) {
    std::fill(cells.begin(), cells.end(), fill);
  }
  uint8_t* Row(int i) { return cells.data() + static_cast<size_t>(i) * columns; }
  const uint8_t* Row(int i) const { return cells.data() + static_cast<size_t>(i) * columns; }
  uint8_t At(int i, int j) const { return Row(i)[j]; }
};

// Brightness offsets that lift frame and background to a common level.
struct Offsets {
  int frame = 0;
  int background = 0;
};

// The quotient of one frame pixel over its background pixel, 0..255.
inline int Quotient(int f, int b, const Offsets& o) {
  const int numerator = std::max(0, std::min(255, f + o.frame));
  const int divisor = std::max(1, std::min(255, b + o.background));
  return std::min(255, numerator * 255 / divisor);
}

// Brightness of the block samples (top-left pixel of every block) where the
// frame is slightly darker than the background, turned into the offsets.
Offsets MeasureOffsets(const uint8_t* background, const uint8_t* frame, int columns, int p, int q) {
  int64_t sum_b = 0;
  int64_t sum_f = 0;
  int64_t n = 0;
  for (int i = 0; i < p; ++i) {
    const uint8_t* b_row = background + static_cast<size_t>(2 * i) * static_cast<size_t>(columns);
    const uint8_t* f_row = frame + static_cast<size_t>(2 * i) * static_cast<size_t>(columns);
    for (int j = 0; j < q; ++j) {
      const int b = b_row[2 * j];
      const int f = f_row[2 * j];
      if (b - f > 0 && b - f < kStatisticsBand) {
        sum_b += b;
        sum_f += f;
        ++n;
      }
    }
  }
  n = std::max<int64_t>(n, 1);
  return {255 - static_cast<int>(sum_f / n + kOffsetMargin),
          255 - static_cast<int>(sum_b / n + kOffsetMargin)};
}

// Quotient of every (frame, background) byte pair for one call's offsets,
// indexed frame * 256 + background.
std::vector<uint8_t> QuotientTable(const Offsets& offsets) {
  std::vector<uint8_t> table(256 * 256);
  for (int f = 0; f < 256; ++f) {
    for (int b = 0; b < 256; ++b) {
      table[static_cast<size_t>(f * 256 + b)] = static_cast<uint8_t>(Quotient(f, b, offsets));
    }
  }
  return table;
}

// The quotient at the top-left pixel of every block.
void SampleQuotients(const uint8_t* background, const uint8_t* frame, int columns,
                     const std::vector<uint8_t>& quotients, Grid& half) {
  for (int i = 0; i < half.rows; ++i) {
    const uint8_t* b_row = background + static_cast<size_t>(2 * i) * static_cast<size_t>(columns);
    const uint8_t* f_row = frame + static_cast<size_t>(2 * i) * static_cast<size_t>(columns);
    uint8_t* out = half.Row(i);
    for (int j = 0; j < half.columns; ++j) {
      out[j] = quotients[static_cast<size_t>(f_row[2 * j]) * 256 + b_row[2 * j]];
    }
  }
}

// 9 x 9 means of `source` at every interior cell of `mean` (other cells keep
// their value); reports the range of the means.
// `table` is scratch for the integral table, (rows + 1) x (columns + 1).
void WindowMeans(const Grid& source, Grid& mean, int32_t* table, int* lowest, int* highest) {
  sensor::imaging::BuildIntegralTable(source.cells.data(), table, source.rows, source.columns);
  for (int i = kReach; i < source.rows - kReach; ++i) {
    uint8_t* out = mean.Row(i);
    for (int j = kReach; j < source.columns - kReach; ++j) {
      const int m = sensor::imaging::WindowSum(table, source.columns, i - kReach, j - kReach,
                                               i + kReach, j + kReach) /
                    kWindowArea;
      out[j] = static_cast<uint8_t>(m);
      if (lowest != nullptr) *lowest = std::min(*lowest, m);
      if (highest != nullptr) *highest = std::max(*highest, m);
    }
  }
  ReplicateBorder(mean.cells.data(), mean.columns, mean.rows);
}

// Sliding 9 x 9 minimum and maximum of `mean` at every interior cell: the
// column extremes over nine rows first, then the extremes of nine adjacent
// column results. Both passes run along whole rows so they vectorise.
void WindowExtremes(const Grid& mean, Grid& lowest, Grid& highest) {
  if (mean.columns < kWindow) return;  // no interior (the caller never asks)
  const size_t width = static_cast<size_t>(mean.columns);
  std::vector<uint8_t> column_min(width);
  std::vector<uint8_t> column_max(width);
  uint8_t* __restrict c_min = column_min.data();
  uint8_t* __restrict c_max = column_max.data();
  for (int i = kReach; i < mean.rows - kReach; ++i) {
    std::memcpy(c_min, mean.Row(i - kReach), width);
    std::memcpy(c_max, mean.Row(i - kReach), width);
    for (int r = i - kReach + 1; r <= i + kReach; ++r) {
      const uint8_t* __restrict row = mean.Row(r);
      for (size_t x = 0; x < width; ++x) {
        c_min[x] = std::min(c_min[x], row[x]);
        c_max[x] = std::max(c_max[x], row[x]);
      }
    }
    // Cell x takes columns x - 4 .. x + 4: start from column x - 4 and fold
    // in the eight to its right.
    const size_t inner = width - 2 * kReach;
    uint8_t* __restrict out_min = lowest.Row(i) + kReach;
    uint8_t* __restrict out_max = highest.Row(i) + kReach;
    std::memcpy(out_min, c_min, inner);
    std::memcpy(out_max, c_max, inner);
    for (size_t k = 1; k < static_cast<size_t>(kWindow); ++k) {
      for (size_t x = 0; x < inner; ++x) {
        out_min[x] = std::min(out_min[x], c_min[x + k]);
        out_max[x] = std::max(out_max[x], c_max[x + k]);
      }
    }
  }
  ReplicateBorder(lowest.cells.data(), lowest.columns, lowest.rows);
  ReplicateBorder(highest.cells.data(), highest.columns, highest.rows);
}

// (n x 255) / d, truncated toward zero, for n in -255..255 and d in 1..255:
// the stretch of every pixel divides by its cell's range, and a table
// read is several times cheaper than the division.
class StretchTable {
 public:
  StretchTable() : values_(kNumerators * 256) {
    for (int n = -255; n <= 255; ++n) {
      for (int d = 1; d <= 255; ++d) values_[Index(n, d)] = static_cast<int16_t>(n * 255 / d);
    }
  }
  int Divide(int n, int d) const { return values_[Index(n, d)]; }

 private:
  static constexpr size_t kNumerators = 511;
  static size_t Index(int n, int d) { return static_cast<size_t>(n + 255) * 256 + d; }
  std::vector<int16_t> values_;
};

const StretchTable& Stretch() {
  static const StretchTable table;  // built once, read-only afterwards
  return table;
}

// (value - low) stretched to 0..255 over [low, high], minus value; 0 when
// the range is empty. value, low and high are 0..255.
inline int StretchTerm(int value, int low, int high) {
  if (low >= high) return 0;
  return std::clamp(Stretch().Divide(value - low, high - low) - value, -255, 255);
}

// Mixing weights of one cell, from its smooth minimum.
struct CellWeights {
  float global = 0;
  float local = 0;
  int white = 0;  // 0..255: how far the cell keeps its plain quotient
};

CellWeights WeightsFor(int smooth_min, float global_weight, float local_weight) {
  CellWeights w;
  w.white = std::clamp((smooth_min - 255) * 255 / 12 + 255, 0, 255);
  const float level = std::clamp(static_cast<float>(smooth_min - 100) / 130.0f, 0.6f, 1.0f);
  w.global = global_weight > 0 ? (2 - level) * global_weight * level : global_weight * level;
  w.local = local_weight > 0 ? (2 - level) * local_weight * level : local_weight * level;
  return w;
}

struct Range {
  int low = 255;
  int high = 0;
};

// Mixes every pixel of the block area from its quotient and its cell's
// stretched values.
void WriteOutput(const uint8_t* background, const uint8_t* frame, uint8_t* output, int columns,
                 const std::vector<uint8_t>& quotients, const Grid& smooth_min,
                 const Grid& smooth_max, Range means, float global_weight, float local_weight) {
  std::array<float, 256> global_terms{};
  for (int v = 0; v < 256; ++v) {
    global_terms[static_cast<size_t>(v)] =
        static_cast<float>(StretchTerm(v, means.low, means.high));
  }
  // The weights depend on the smooth minimum alone.
  std::array<CellWeights, 256> weights{};
  for (int s = 0; s < 256; ++s) {
    weights[static_cast<size_t>(s)] = WeightsFor(s, global_weight, local_weight);
  }
  const StretchTable& divide = Stretch();
  for (int i = 0; i < smooth_min.rows; ++i) {
    for (int j = 0; j < smooth_min.columns; ++j) {
      const int s = smooth_min.At(i, j);
      const int t = smooth_max.At(i, j);
      const CellWeights& w = weights[static_cast<size_t>(s)];
      const float keep = static_cast<float>(w.white);
      const float stretch = static_cast<float>(255 - w.white);
      for (int dy = 0; dy < 2; ++dy) {
        const size_t at = static_cast<size_t>(2 * i + dy) * static_cast<size_t>(columns) +
                          static_cast<size_t>(2 * j);
        for (size_t dx = 0; dx < 2; ++dx) {
          const int v = quotients[static_cast<size_t>(frame[at + dx]) * 256 + background[at + dx]];
          const float local_term = static_cast<float>(
              s < t ? std::clamp(divide.Divide(v - s, t - s) - v, -255, 255) : 0);
          const float value = static_cast<float>(v);
          const float mixed =
              ((global_terms[static_cast<size_t>(v)] * w.global + value + local_term * w.local) *
                   stretch +
               value * keep) /
              256.0f;
          output[at + dx] = static_cast<uint8_t>(std::clamp(mixed, 0.0f, 255.0f));
        }
      }
    }
  }
}

}  // namespace

void CompensateBackground(const uint8_t* background, const uint8_t* frame, uint8_t* output,
                          int rows, int columns, float global_weight, float local_weight,
                          CompensationWorkspace* workspace) {
  if (background == nullptr || frame == nullptr || output == nullptr || rows <= 0 || columns <= 0) {
    return;
  }
  const int p = rows / 2;
  const int q = columns / 2;
  if (p < kMinimumCells || q < kMinimumCells) {
    if (output != frame) {
      std::memmove(output, frame, static_cast<size_t>(rows) * static_cast<size_t>(columns));
    }
    return;
  }
  CompensationWorkspace own;
  CompensationWorkspace& work = workspace != nullptr ? *workspace : own;
  const size_t cells = static_cast<size_t>(p) * static_cast<size_t>(q);
  // resize keeps a reused workspace's memory: no fresh pages per frame.
  work.grids.resize(4 * cells);
  work.table.resize(static_cast<size_t>(p + 1) * static_cast<size_t>(q + 1));
  const std::span<uint8_t> storage(work.grids);
  const std::vector<uint8_t> quotients =
      QuotientTable(MeasureOffsets(background, frame, columns, p, q));
  // Four grids serve the six images of the steps: the quotient half becomes
  // the smooth minimum and the mean image the smooth maximum once they are
  // no longer read, and one integral table serves the three window means.
  // Fresh pages cost more here than the sums themselves; a kept workspace
  // saves them altogether.
  Grid quotient_half(p, q, storage.subspan(0, cells), 0);
  SampleQuotients(background, frame, columns, quotients, quotient_half);
  int32_t* table = work.table.data();
  Grid mean(p, q, storage.subspan(cells, cells), 255);
  Range means;
  WindowMeans(quotient_half, mean, table, &means.low, &means.high);
  Grid lowest(p, q, storage.subspan(2 * cells, cells), 128);
  Grid highest(p, q, storage.subspan(3 * cells, cells), 128);
  WindowExtremes(mean, lowest, highest);
  Grid& smooth_min = quotient_half;
  Grid& smooth_max = mean;
  WindowMeans(lowest, smooth_min, table, nullptr, nullptr);
  WindowMeans(highest, smooth_max, table, nullptr, nullptr);

  WriteOutput(background, frame, output, columns, quotients, smooth_min, smooth_max, means,
              global_weight, local_weight);
  std::memset(output, 255, static_cast<size_t>(kWhiteRows) * static_cast<size_t>(columns));
}

}  // namespace diag::tarnholt
