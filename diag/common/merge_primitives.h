// Half-resolution statistics of the multi-exposure merge: 9 x 9 box means through integral
// tables, 9 x 9 minimum and maximum from running column extremes, and the percentile pair of a
// map. Maps are plain byte planes of width x height, row by row; "interior" means the window
// centres, rows 4 .. height - 5 and columns 4 .. width - 5. Nothing outside the interior is
// written, and a plane without interior (under 9 in a direction) is left alone.
//
// Stateless; the caller owns every buffer.
#pragma once

#include <cstdint>
#include <vector>

namespace diag {

inline constexpr int kMergeWindowRadius = 4;  // 9 x 9 windows

// target := trunc(9 x 9 window sum / 81) at the interior, through an integral table of
// `plane` built into `table` (resized to (height + 1) x (width + 1)). `target` may be `plane`
// itself: the table holds every sum before anything is written.
void Box9(const uint8_t* plane, uint8_t* target, int width, int height,
          std::vector<int32_t>& table);

// minimum, maximum := the 9 x 9 minimum and maximum of `plane` at the interior: the extremes of
// nine rows per column, then of nine such columns per centre.
void Extremes9(const uint8_t* plane, uint8_t* minimum, uint8_t* maximum, int width, int height);

struct PercentilePair {
  int lo;
  int hi;
};
// Over the interior values (n of them), T = (3n + 50) / 100: lo = i - 1 for the smallest value
// i whose count from 0 up to i exceeds T, at least 0, or 255 when none does; hi = j + 1 for the
// largest value j whose count from 255 down to j exceeds T, at most 255, or 0 when none does.
PercentilePair PercentilePairOf(const uint8_t* plane, int width, int height);

}  // namespace diag
