/*
 * Builds the trigonometric and square-root tables once and answers integer root and angle queries
 * from them. Each query first brings its arguments into table range, by shifting or by taking a
 * ratio, then corrects the result for the bits or the quadrant it set aside. Tables() hands every
 * caller the same constant instance.
 */
#include "engine/core/lookup_tables.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace engine {
namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

LookupTables BuildTables() {
  LookupTables t{};
  for (int e = 0; e < 50; ++e) {
    for (int i = 0; i < 50; ++i) {
      t.arctangentGrid[e][i] =
          static_cast<uint8_t>(std::lround(std::atan2(e, i) * kDegreesPerRadian));
    }
  }
  // atan2(0, 0) would give 0; with 90 here, PointAngle returns 270 for equal points.
  t.arctangentGrid[0][0] = 90;
  for (int k = 0; k <= 1024; ++k) {
    t.arctangentRatio[k] =
        static_cast<uint8_t>(std::lround(std::atan(k / 1024.0) * kDegreesPerRadian));
    t.squares[k] = k * k;
  }
  for (int n = 0; n < 4096; ++n) {
    // The floating-point root is only a starting guess; the two loops correct it to the exact
    // floor.
    int root = static_cast<int>(std::sqrt(static_cast<double>(n)));
    while (root * root > n) --root;
    while ((root + 1) * (root + 1) <= n) ++root;
    t.squareRoots[n] = static_cast<uint8_t>(root);
  }
  for (int k = 0; k < 360; ++k) {
    const double radians = k * kRadiansPerDegree;
    // The cast truncates toward zero, so negative values are not rounded to nearest: 180 degrees
    // gives -1023.5 and is stored as -1023.
    t.cosTable[k] = static_cast<int16_t>(static_cast<int>(1024.0 * std::cos(radians) + 0.5));
    t.sinTable[k] = static_cast<int16_t>(static_cast<int>(1024.0 * std::sin(radians) + 0.5));
    t.sinTable100[k] = static_cast<int8_t>(std::lround(100.0 * std::sin(radians)));
    t.cosTable100[k] = static_cast<int8_t>(std::lround(100.0 * std::cos(radians)));
  }
  return t;
}

// Exact floor(sqrt(n)) beyond the table domain, by bitwise refinement.
int WideSqrt(int64_t n) {
  int64_t root = 0;
  for (int64_t bit = int64_t{1} << 30; bit != 0; bit >>= 1) {
    // The largest candidate is below 2^31, so its square fits in 64 bits.
    const int64_t candidate = root | bit;
    if (candidate * candidate <= n) root = candidate;
  }
  return static_cast<int>(root);
}

}  // namespace

const LookupTables& Tables() {
  static const LookupTables tables = BuildTables();
  return tables;
}

int IntSqrt(int n) {
  if (n < 0) return 0;
  const LookupTables& t = Tables();
  if (n < 4096) return t.squareRoots[n];
  if (n >= (1 << 20)) return WideSqrt(n);
  // A first estimate from the table at n / 4^k misses the k low bits of the
  // root; decide them one at a time, highest first.
  int shift;
  if (n < (1 << 14)) {
    shift = 1;
  } else if (n < (1 << 16)) {
    shift = 2;
  } else if (n < (1 << 18)) {
    shift = 3;
  } else {
    shift = 4;
  }
  // For n = 20000 the shift is 2: 20000 >> 4 = 1250 has root 35, giving 140. Trying 142 fails
  // (20164) and 141 succeeds (19881). Candidates stay at or below 1023, inside the squares table.
  int root = t.squareRoots[n >> (2 * shift)] << shift;
  for (int bit = 1 << (shift - 1); bit != 0; bit >>= 1) {
    const int candidate = root | bit;
    if (n >= t.squares[candidate]) root = candidate;
  }
  return root;
}

int PointAngle(int x0, int y0, int x1, int y1) {
  const int dx = x1 - x0;
  const int dy = y1 - y0;
  int ax = std::abs(dx);
  int ay = std::abs(dy);
  // Halving both sides together roughly keeps their ratio while bringing them into the 50 x 50
  // grid: (300, 100) ends as (37, 12).
  while (ax >= 50 || ay >= 50) {
    ax >>= 1;
    ay >>= 1;
  }
  const int t = Tables().arctangentGrid[ay][ax];
  int f;
  if (dx > 0) {
    f = dy >= 0 ? t : 360 - t;
  } else {
    f = dy > 0 ? 180 - t : 180 + t;
  }
  int result = 180 - f;
  if (result < 0) result += 360;
  if (result >= 360) result -= 360;
  return result;
}

int VectorAngle(int a, int b) {
  if (a == 0 && b == 0) return 0;
  const LookupTables& t = Tables();
  const int64_t big_a = std::abs(static_cast<int64_t>(a));
  const int64_t big_b = std::abs(static_cast<int64_t>(b));
  // Dividing the smaller side by the larger keeps the index within 0..1024. (100, 50) looks up 512
  // and gives 27; (50, 100) gives 90 - 27 = 63. The 64-bit values keep the multiplication from
  // overflowing.
  const int c = big_a >= big_b ? t.arctangentRatio[big_b * 1024 / big_a]
                               : 90 - t.arctangentRatio[big_a * 1024 / big_b];
  if (a >= 0) return b >= 0 ? c : 360 - c;
  return b >= 0 ? 180 - c : 180 + c;
}

}  // namespace engine
