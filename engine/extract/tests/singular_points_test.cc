/*
 * Checks how cores and deltas are located in direction fields built from a formula, so the right
 * answer is known beforehand. The path goes from coarse to fine: PoincareIndex judges one ring of
 * codes, FindSingularBlocks applies the idea to a block grid, and RefineSingularPoints turns block
 * positions into pixel positions. SingularDirection and DirectionDisagreement then work on the
 * pixel field around a given point. A code is 1.5 degrees and 120 codes make a half turn, after
 * which directions repeat.
 */
#include "engine/extract/singular_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/extract/tests/test_images.h"

namespace engine {
namespace {

// Direction code of a synthetic orientation field around (cx, cy): half the
// polar angle (image coordinates) for a core, minus half for a delta.
uint8_t FieldCode(double x, double y, double cx, double cy, int winding) {
  // The centre has no polar angle, so it gets an arbitrary code of 0.
  if (x == cx && y == cy) return 0;
  double degrees = std::atan2(y - cy, x - cx) * 180 / std::numbers::pi;
  degrees = winding * degrees / 2;
  const int code = static_cast<int>(std::lround(degrees / 1.5));
  // The remainder of a negative number is negative in C++, hence the second step. Straight below
  // the centre the angle is 90: a core gives 45 degrees, code 30, and a delta gives -30, which
  // wraps to 90.
  return static_cast<uint8_t>(((code % 120) + 120) % 120);
}

std::vector<uint8_t> BlockField(int across, int down, int cx, int cy, int winding) {
  std::vector<uint8_t> codes(static_cast<size_t>(across) * down);
  for (int y = 0; y < down; ++y) {
    for (int x = 0; x < across; ++x) codes[y * across + x] = FieldCode(x, y, cx, cy, winding);
  }
  return codes;
}

TEST(PoincareIndex, CountsHalfTurnsAroundTheRing) {
  struct Case {
    std::vector<uint8_t> ring;
    int expected;
    const char* reason;
  };
  // Each step of the core ring, including the one from the last entry back to the first, is +15
  // once wrapped at 120. Eight of them make 120, one half turn, so the index is 1; the delta ring
  // adds up to -120. A difference of 60 could be a turn either way and must not count.
  const Case cases[] = {
      {{75, 90, 105, 0, 15, 30, 45, 60}, 1, "ridge direction turns with the ring: core"},
      {{45, 30, 15, 0, 105, 90, 75, 60}, -1, "turns against the ring: delta"},
      {{10, 12, 9, 11, 10, 10, 8, 10}, 0, "nearly constant directions"},
      {{0, 60}, 0, "perpendicular neighbours are ambiguous"},
      {{}, 0, "empty ring"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PoincareIndex(static_cast<int>(c.ring.size()), c.ring.data()), c.expected)
        << c.reason;
  }
}

TEST(FindSingularBlocks, FindsTheCoreAndTheDeltaOfASyntheticField) {
  struct Case {
    int winding;
    uint8_t type;
    const char* reason;
  };
  for (const Case& c : {Case{1, kCoreType, "core"}, Case{-1, kDeltaType, "delta"}}) {
    SCOPED_TRACE(c.reason);
    const std::vector<uint8_t> codes = BlockField(12, 10, 6, 5, c.winding);
    SingularList found;
    FindSingularBlocks(12, 10, codes.data(), 12, found);
    // The centre block and at most its direct neighbours (whose rings run
    // through the centre's undefined direction) qualify.
    ASSERT_GE(found.count, 1);
    bool centre = false;
    for (int i = 0; i < found.count; ++i) {
      // The order of the blocks found is left open, so the loop looks for the centre among them.
      centre |= found.x[i] == 6 && found.y[i] == 5;
      EXPECT_LE(std::abs(found.x[i] - 6), 1);
      EXPECT_LE(std::abs(found.y[i] - 5), 1);
      EXPECT_EQ(found.type[i], c.type);
      // Direction -1 means not yet determined; the block search settles position and type.
      EXPECT_EQ(found.direction[i], -1);
    }
    EXPECT_TRUE(centre);
  }
}

TEST(FindSingularBlocks, NeedsFiveBlocksAndNoBackgroundAround) {
  struct Case {
    int across, down;
    int background_x, background_y;  // -1 for none
    const char* reason;
  };
  // The core sits at block (6, 5) in the 12 x 10 grids. Background at (6, 3) is two blocks away
  // and at (7, 6) one block away, so the 5 x 5 neighbourhood has to be clean. That is also why
  // five rows and columns are needed.
  const Case cases[] = {
      {12, 4, -1, -1, "fewer than five rows"},
      {4, 10, -1, -1, "fewer than five columns"},
      {12, 10, 6, 3, "background on the outer ring"},
      {12, 10, 7, 6, "background on the inner ring"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> codes = BlockField(c.across, c.down, c.across / 2, c.down / 2, 1);
    if (c.background_x >= 0) codes[c.background_y * c.across + c.background_x] = 255;
    SingularList found;
    FindSingularBlocks(c.across, c.down, codes.data(), c.across, found);
    EXPECT_EQ(found.count, 0) << c.reason;
  }
}

// Pixel direction image of a core or delta at (cx, cy).
RowImage PixelField(int size, int cx, int cy, int winding) {
  return testing::MakeImage(size, size,
                            [&](int x, int y) { return FieldCode(x, y, cx, cy, winding); });
}

TEST(RefineSingularPoints, PlacesTheBlockPointOnThePixelCentre) {
  // Block 5 of size 16 covers pixels 80 to 95 with its middle at 88. The true centre (83, 86) is 5
  // columns off that, more than the tolerance of 2, so merely returning the block's middle would
  // fail.
  RowImage d = PixelField(160, 83, 86, 1);
  SingularList blocks, out;
  blocks.Add(5, 5, -1, kCoreType);
  RefineSingularPoints(160, 160, 16, d.rows(), blocks, out);
  ASSERT_EQ(out.count, 1);
  EXPECT_NEAR(out.x[0], 83, 2);
  EXPECT_NEAR(out.y[0], 86, 2);
  EXPECT_EQ(out.type[0], kCoreType);
}

TEST(RefineSingularPoints, ClustersNeighboursAndDropsMixedClusters) {
  struct Case {
    std::vector<std::array<int, 3>> blocks;  // x, y, type
    int expected;
    const char* reason;
  };
  // In the diagonal chain, (5, 5) and (7, 7) do not touch each other and are joined through (6,
  // 6), so grouping must carry on from neighbour to neighbour. The pixel field has a single core
  // at (88, 88); the pair at (2, 2) and (7, 7) shows that points away from it are still returned.
  const Case cases[] = {
      {{{5, 5, kCoreType}, {6, 5, kCoreType}}, 1, "two adjacent cores form one point"},
      {{{5, 5, kCoreType}, {6, 5, kDeltaType}}, 0, "core next to delta is dropped"},
      {{{2, 2, kCoreType}, {7, 7, kCoreType}}, 2, "distant cores stay apart"},
      {{{5, 5, kCoreType}, {6, 6, kCoreType}, {7, 7, kCoreType}},
       1,
       "a chain of diagonal neighbours"},
  };
  RowImage d = PixelField(160, 88, 88, 1);
  for (const Case& c : cases) {
    SingularList blocks, out;
    for (const auto& b : c.blocks) blocks.Add(b[0], b[1], -1, static_cast<uint8_t>(b[2]));
    RefineSingularPoints(160, 160, 16, d.rows(), blocks, out);
    EXPECT_EQ(out.count, c.expected) << c.reason;
  }
}

// At polar angle t the ridge runs at t / 2, and the two agree modulo 180 only for t = 0.
TEST(SingularDirection, PointsAlongTheRidgesLeavingTheCore) {
  // In the field code = angle / 2 the ridges run radially only at angle 0,
  // to the right of the core; the direction points from there to the core.
  RowImage d = PixelField(160, 80, 80, 1);
  const int direction = SingularDirection(160, 160, d.rows(), 80, 80);
  EXPECT_NEAR(direction, 180, 5);
}

TEST(DirectionDisagreement, IsZeroWithoutDirectionAndGrowsWithDisorder) {
  RowImage uniform = testing::Directions(9, 9, 40);
  EXPECT_EQ(DirectionDisagreement(9, 9, uniform.rows(), 4, 4), 0);
  RowImage none = testing::Directions(9, 9, 127);
  EXPECT_EQ(DirectionDisagreement(9, 9, none.rows(), 4, 4), 0);
  // The 5 x 5 window spans columns 2 to 6. The centre column has code 60 and columns 3 and 5 have
  // 0, which makes 2 * 5 = 10 differing pixels. Unlike DirectionDisorder, the sum is not scaled.
  RowImage mixed = testing::MakeImage(9, 9, [](int x, int) { return x % 2 ? 0 : 60; });
  EXPECT_EQ(DirectionDisagreement(9, 9, mixed.rows(), 4, 4), 60 * 10);  // 10 of 25 differ by 60
}

TEST(SingularList, HoldsAtMostOneHundredPoints) {
  SingularList list;
  // Adding to a full list must leave the count at the limit, so callers may add without checking
  // first.
  for (int i = 0; i < 120; ++i) list.Add(i, i, 0, kCoreType);
  EXPECT_EQ(list.count, kMaxSingularPoints);
}

}  // namespace
}  // namespace engine
