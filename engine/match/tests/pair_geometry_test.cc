#include "engine/match/internal/pair_geometry.h"

#include <gtest/gtest.h>

#include "engine/core/lookup_tables.h"

namespace engine::internal {
namespace {

// The pair tables must hold exactly what IntSqrt and VectorAngle give, so
// both are compared over every value a pair of coordinates in 0..1023 can
// produce.
TEST(PairGeometryTest, DistanceEqualsIntSqrtOverEveryPairOffset) {
  const PairGeometry geometry;
  constexpr int kLargest = 2 * 1023 * 1023;
  int mismatches = 0;
  for (int n = 0; n <= kLargest; ++n) mismatches += geometry.Distance(n) != IntSqrt(n);
  EXPECT_EQ(mismatches, 0);
}

TEST(PairGeometryTest, SegmentEqualsVectorAngleOverEveryPairOffset) {
  const PairGeometry geometry;
  int mismatches = 0;
  for (int dx = -1023; dx <= 1023; ++dx) {
    for (int dy = -1023; dy <= 1023; ++dy) {
      const int expected = VectorAngle(dx, dy);
      mismatches += geometry.Segment(dx, dy) != (expected == 360 ? 0 : expected);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace engine::internal
