// Distance and segment direction of a minutia pair, as IntSqrt and
// VectorAngle give them, for the pair-table loops that call them hundreds of
// times per set: the tables are looked up once per loop instead of once per
// call, and since both offsets of a pair lie within -1023..1023 the ratio
// fits a 32-bit division. Results are identical over that whole domain.
// Coordinates are limited to 0..1023 before they reach here.
#pragma once

#include <cmath>
#include <cstdlib>

#include "engine/core/lookup_tables.h"

namespace engine::internal {

class PairGeometry {
 public:
  PairGeometry() : t_(Tables()) {}

  // floor(sqrt(n)) for 0 <= n < 2^31. The correctly rounded double root of
  // a perfect square is exact, and below 2^31 the root of any other n lies
  // at least 1 / (2 * 46341) under the next integer, far more than the
  // rounding can cover, so truncating it gives the floor exactly. One
  // expression for every n: pair distances fall on both sides of any cut
  // between a table and a formula, and a branch there was mispredicted often.
  int Distance(int n) const { return static_cast<int>(std::sqrt(static_cast<double>(n))); }

  // Direction of (dx, dy) in degrees 0..359 (360 taken as 0), for offsets
  // within -1023..1023. Computed without branches on the signs and on which
  // offset is larger: pair directions fall in every quadrant.
  int Segment(int dx, int dy) const {
    const int a = std::abs(dx), b = std::abs(dy);
    // The smaller and the larger offset by masks: as std::min and std::max
    // these became branches.
    const int swap = (a ^ b) & -static_cast<int>(a < b);
    const int low = b ^ swap, high = a ^ swap;
    const int t = t_.arctangentRatio[low * 1024 / (high | static_cast<int>(high == 0))];
    // Within the quadrant: the table angle when |dx| >= |dy|, else 90 less it.
    const int c = t + static_cast<int>(a < b) * (90 - 2 * t);
    // Quadrants +x+y: c, +x-y: 360 - c, -x+y: 180 - c, -x-y: 180 + c.
    const int x_negative = static_cast<int>(dx < 0), y_negative = static_cast<int>(dy < 0);
    const int base = 180 * x_negative + 360 * (y_negative & (1 - x_negative));
    const int angle = base + (1 - 2 * (x_negative ^ y_negative)) * c;
    // 360 reads as 0, and so does the empty offset.
    return angle == 360 || (dx == 0 && dy == 0) ? 0 : angle;
  }

 private:
  const LookupTables& t_;
};

}  // namespace engine::internal
