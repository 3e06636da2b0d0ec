/*
 * Checks the integer trigonometry and square-root tables, and the functions IntSqrt, PointAngle
 * and VectorAngle, against values computed with the floating-point math library. The table test
 * recomputes each entry by its rounding rule; the function tests sweep a range of arguments and
 * pin edge cases in small lists with a reason string. Angles are whole degrees, and the sweeps
 * compare them around the circle, so 359 and 0 count as neighbours.
 */
#include "engine/core/lookup_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace engine {
namespace {

constexpr double kDeg = 180.0 / std::numbers::pi;

// Takes the shorter way round: 359 and 1 differ by 358, and min(358, 2) gives 2. The remainder
// also makes 360 equal to 0, which the VectorAngle sweep relies on.
int CircularDistance(int a, int b) {
  const int d = std::abs(a - b) % 360;
  return std::min(d, 360 - d);
}

TEST(LookupTablesTest, EveryEntryFollowsItsRule) {
  const LookupTables& t = Tables();
  for (int e = 0; e < 50; ++e) {
    for (int i = 0; i < 50; ++i) {
      const int want =
          (e == 0 && i == 0) ? 90 : static_cast<int>(std::lround(std::atan2(e, i) * kDeg));
      ASSERT_EQ(t.arctangentGrid[e][i], want) << e << "," << i;
    }
  }
  // The index is a ratio in steps of 1/1024 and the end is inclusive: k = 1024 stands for the
  // ratio 1.
  for (int k = 0; k <= 1024; ++k) {
    ASSERT_EQ(t.arctangentRatio[k], std::lround(std::atan(k / 1024.0) * kDeg)) << k;
    ASSERT_EQ(t.squares[k], k * k);
  }
  for (int n = 0; n < 4096; ++n) {
    ASSERT_EQ(t.squareRoots[n], static_cast<int>(std::floor(std::sqrt(n + 0.0)))) << n;
  }
  for (int k = 0; k < 360; ++k) {
    const double r = k / kDeg;
    // The cast cuts toward zero after 0.5 is added, so negative values do not round as with
    // lround: cos 180 gives -1024 + 0.5 = -1023.5, hence -1023. The tables scaled by 100 follow
    // lround and do reach -100.
    ASSERT_EQ(CosTable()[k], static_cast<int>(1024 * std::cos(r) + 0.5)) << k;
    ASSERT_EQ(SinTable()[k], static_cast<int>(1024 * std::sin(r) + 0.5)) << k;
    ASSERT_EQ(SinTable100()[k], std::lround(100 * std::sin(r))) << k;
    ASSERT_EQ(CosTable100()[k], std::lround(100 * std::cos(r))) << k;
  }
}

TEST(LookupTablesTest, NamedEntries) {
  struct Case {
    int value, want;
    const char* reason;
  };
  const Case cases[] = {
      {CosTable()[0], 1024, "cos 0"},
      {CosTable()[180], -1023, "truncation toward zero makes cos 180 one higher"},
      {SinTable()[90], 1024, "sin 90"},
      {SinTable()[270], -1023, "sin 270 truncated toward zero"},
      {CosTable()[90], 0, "cos 90"},
      {SinTable100()[30], 50, "sin 30 rounds to 50"},
      {CosTable100()[180], -100, "cos 180 rounded"},
      {Tables().arctangentGrid[0][0], 90, "the undefined corner is 90"},
      {Tables().arctangentRatio[1024], 45, "atan 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.want) << c.reason;
}

TEST(IntSqrtTest, MatchesFloorSqrtOverTheWholeDomain) {
  for (int n = 0; n < (1 << 20); ++n) {
    const int want = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n))));
    ASSERT_EQ(IntSqrt(n), want) << n;
  }
}

// 46340 squared still fits in int32 but 46341 squared does not, so squaring the next candidate
// root in int would overflow for the largest case.
TEST(IntSqrtTest, EdgesAndArgumentsBeyondTheTable) {
  struct Case {
    int n, want;
    const char* reason;
  };
  const Case cases[] = {
      {0, 0, "zero"},
      {4095, 63, "last direct table entry"},
      {4096, 64, "first refined argument"},
      {1048575, 1023, "last argument of the domain"},
      {1048576, 1024, "first argument beyond the domain is still exact"},
      {2147395600, 46340, "largest perfect square in int32"},
      {-7, 0, "negative arguments give 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntSqrt(c.n), c.want) << c.reason;
}

// Direction from (x1, y1) toward (x0, y0), counterclockwise on the image.
int ReferencePointAngle(int x0, int y0, int x1, int y1) {
  // atan2(0, 0) returns 0, so the 270 for equal points needs its own branch.
  if (x0 == x1 && y0 == y1) return 270;
  // Image y grows downward, hence the negated difference. Adding 360 before the remainder turns
  // -90 into 270; % alone would keep the minus sign.
  const int a = static_cast<int>(std::lround(std::atan2(-(y0 - y1), x0 - x1) * kDeg));
  return (a + 360) % 360;
}

TEST(PointAngleTest, MatchesLibmExactlyBelowTheHalvingRange) {
  for (int dx = -49; dx <= 49; ++dx) {
    for (int dy = -49; dy <= 49; ++dy) {
      // A distance of 0 would also accept 360 in place of 0; the range checks that follow rule
      // that out.
      ASSERT_EQ(CircularDistance(PointAngle(0, 0, dx, dy), ReferencePointAngle(0, 0, dx, dy)), 0)
          << dx << "," << dy;
      const int a = PointAngle(0, 0, dx, dy);
      ASSERT_GE(a, 0);
      ASSERT_LT(a, 360);
    }
  }
}

TEST(PointAngleTest, StaysWithinTwoDegreesOfLibmForLongVectors) {
  // Steps of 3 from -400 go from -1 to 2, so neither offset is 0 here; the sweep above and the
  // named cases cover the axes.
  for (int dx = -400; dx <= 400; dx += 3) {
    for (int dy = -400; dy <= 400; dy += 3) {
      const int got = PointAngle(10, 20, 10 + dx, 20 + dy);
      ASSERT_GE(got, 0);
      ASSERT_LT(got, 360);
      ASSERT_LE(CircularDistance(got, ReferencePointAngle(10, 20, 10 + dx, 20 + dy)), 2)
          << dx << "," << dy;
    }
  }
}

TEST(PointAngleTest, NamedCases) {
  struct Case {
    int x0, y0, x1, y1, want;
    const char* reason;
  };
  const Case cases[] = {
      {0, 0, 1, 0, 180, "toward -x"},
      {1, 0, 0, 0, 0, "toward +x"},
      {0, 0, 0, 1, 90, "toward -y is up"},
      {0, 1, 0, 0, 270, "toward +y is down"},
      {5, 5, 5, 5, 270, "equal points"},
      {0, 0, 100, 0, 180, "|dx| 100 halves twice before the lookup"},
      {0, 0, 100, 100, 135, "diagonal survives halving"},
  };
  for (const Case& c : cases) EXPECT_EQ(PointAngle(c.x0, c.y0, c.x1, c.y1), c.want) << c.reason;
}

TEST(VectorAngleTest, StaysWithinOneDegreeOfLibm) {
  for (int a = -300; a <= 300; ++a) {
    for (int b = -300; b <= 300; b += 7) {
      if (a == 0 && b == 0) continue;
      const int got = VectorAngle(a, b);
      ASSERT_GE(got, 0);
      // 360 is a legal result: (1000, -1) lies at about -0.06 degrees and gives 360, while want
      // reduces to 0. CircularDistance treats the two as equal.
      ASSERT_LE(got, 360);
      const int want = (static_cast<int>(std::lround(std::atan2(b, a) * kDeg)) + 360) % 360;
      ASSERT_LE(CircularDistance(got, want), 1) << a << "," << b;
    }
  }
}

TEST(VectorAngleTest, NamedCases) {
  struct Case {
    int a, b, want;
    const char* reason;
  };
  const Case cases[] = {
      {0, 0, 0, "null vector"},
      {1, 1, 45, "first diagonal"},
      {-1, 0, 180, "negative axis"},
      {0, 5, 90, "positive b axis"},
      {0, -5, 270, "negative b axis"},
      {1000, -1, 360, "tiny negative b gives 360"},
      {-2000000000, 1, 180, "large magnitudes do not overflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(VectorAngle(c.a, c.b), c.want) << c.reason;
}

}  // namespace
}  // namespace engine
