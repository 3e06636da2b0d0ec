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

  // floor(sqrt(n)) for 0 <= n; pairs 1024 or more apart (n >= 2^20) take
  // IntSqrt's own path. Between the table and 2^20 the correctly rounded
  // double root cannot reach the next integer (n is at least 1/2049 below
  // it), so truncating it gives the floor exactly.
  int Distance(int n) const {
    if (n < 4096) return t_.squareRoots[n];
    if (n >= (1 << 20)) return IntSqrt(n);
    return static_cast<int>(std::sqrt(static_cast<double>(n)));
  }

  // Direction of (dx, dy) in degrees 0..359 (360 taken as 0), for offsets
  // within -1023..1023.
  int Segment(int dx, int dy) const {
    if (dx == 0 && dy == 0) return 0;
    const int a = std::abs(dx), b = std::abs(dy);
    const int c = a >= b ? t_.arctangentRatio[b * 1024 / a] : 90 - t_.arctangentRatio[a * 1024 / b];
    int angle;
    if (dx >= 0) {
      angle = dy >= 0 ? c : 360 - c;
    } else {
      angle = dy >= 0 ? 180 - c : 180 + c;
    }
    return angle == 360 ? 0 : angle;
  }

 private:
  const LookupTables& t_;
};

}  // namespace engine::internal
