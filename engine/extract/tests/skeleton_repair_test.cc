#include "engine/extract/skeleton_repair.h"

#include <gtest/gtest.h>

#include "engine/extract/tests/test_images.h"

namespace engine {
namespace {

using testing::Blank;

// Draws a straight ridge with DrawLine.
void Ridge(RowImage& image, int x0, int y0, int x1, int y1) {
  DrawLine(x0, y0, x1, y1, image.rows());
}

TEST(StraightPath, StepsAlongTheLongerAxis) {
  struct Case {
    PixelPoint from, to;
    std::vector<PixelPoint> expected;
  };
  const Case cases[] = {
      {{0, 0}, {4, 0}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
      {{0, 0}, {0, -2}, {{0, 0}, {0, -1}, {0, -2}}},
      {{0, 0}, {4, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {{2, 2}, {2, 2}, {{2, 2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(StraightPath(c.from, c.to), c.expected);
}

TEST(PathIsBlocked, LooksBetweenTheEndPointsOnly) {
  RowImage image = Blank(10, 10);
  image[5][2] = image[5][8] = kRidge;
  EXPECT_EQ(PathIsBlocked(2, 5, 8, 5, image.rows()), 0) << "ridge only at the end points";
  image[5][5] = kRidge;
  EXPECT_EQ(PathIsBlocked(2, 5, 8, 5, image.rows()), 1);
  EXPECT_EQ(PathIsBlocked(3, 3, 3, 3, image.rows()), 1) << "coinciding points";
}

TEST(JoinFacingEndings, BridgesOnlyCloseFacingEndingsOfRealRidges) {
  struct Case {
    int gap_end_x;  // column of the second ending (first ending at 24)
    int offset_y;   // row offset of the second ridge
    int left_length;
    bool joined;
    const char* reason;
  };
  const Case cases[] = {
      {34, 0, 20, true, "collinear endings 10 pixels apart"},
      {40, 0, 20, false, "16 pixels apart: outside the search window"},
      {34, 4, 20, false, "22 degrees off straight ahead"},
      {34, 0, 3, false, "a ridge of 3 pixels is never joined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    RowImage image = Blank(70, 40);
    Ridge(image, 24 - c.left_length + 1, 20, 24, 20);
    Ridge(image, c.gap_end_x, 20 + c.offset_y, c.gap_end_x + 19, 20 + c.offset_y);
    RowImage mask = testing::Directions(70, 40, 0);
    JoinFacingEndings(70, 40, image.rows(), mask.rows(), 15);
    const int mid_x = (24 + c.gap_end_x) / 2, mid_y = 20 + c.offset_y / 2;
    EXPECT_EQ(image[mid_y][mid_x] == kRidge, c.joined);
    EXPECT_EQ(image[20][24], kRidge) << "the ending's own ridge is restored";
  }
}

TEST(JoinFacingEndings, IgnoresEndingsInTheBackground) {
  RowImage image = Blank(70, 40);
  Ridge(image, 5, 20, 24, 20);
  Ridge(image, 34, 20, 53, 20);
  RowImage mask = testing::Directions(70, 40, 0x80);
  JoinFacingEndings(70, 40, image.rows(), mask.rows(), 15);
  EXPECT_NE(image[20][29], kRidge);
}

TEST(ClassifyJunction, TellsTeeFromWye) {
  struct Case {
    int d01, d12, d02;
    int expected;
    const char* reason;
  };
  const Case cases[] = {
      {180, 90, 90, 1, "straight pass-through with a side branch"},
      {90, 90, 180, 1, "largest difference listed last"},
      {150, 105, 105, 2, "a wye"},
      {120, 120, 120, -1, "no branch pair is nearly straight"},
      {170, 40, 150, -1, "one pair too close"},
      {166, 100, 94, 1, "just above 165 with both others near 90"},
      {165, 100, 95, 2, "165 is not a tee"},
  };
  for (const Case& c : cases) {
    BranchSet set;
    set.diff01 = c.d01, set.diff12 = c.d12, set.diff02 = c.d02;
    EXPECT_EQ(ClassifyJunction(set), c.expected) << c.reason;
  }
}

TEST(TraceBranches, TracesTheThreeArmsOfATee) {
  RowImage image = Blank(100, 100);
  Ridge(image, 5, 20, 95, 20);
  Ridge(image, 50, 21, 50, 85);
  BranchSet set;
  TraceBranches(image.rows(), 100, 100, 50, 20, set, 1);
  for (const Branch& b : set.branch) EXPECT_EQ(b.count, kBranchPoints);
  for (const Branch& b : set.branch) EXPECT_EQ(b.status, 1);
  EXPECT_EQ(ClassifyJunction(set), 1);
  EXPECT_EQ(set.branch[0].angle, 180) << "from the right arm's end toward the junction";
  EXPECT_EQ(image[20][60], kRidge) << "restore 1 puts the ridge back";
  BranchSet erased;
  TraceBranches(image.rows(), 100, 100, 50, 20, erased, 0);
  EXPECT_EQ(image[20][60], kBackground) << "restore 0 leaves it erased";
}

TEST(RepairBifurcations, RemovesTheLongerBranchOfASmallLoop) {
  RowImage image = Blank(50, 30);
  Ridge(image, 5, 20, 40, 20);
  Ridge(image, 15, 19, 15, 17);
  Ridge(image, 16, 17, 22, 17);
  Ridge(image, 22, 18, 22, 19);
  RowImage mask = testing::Directions(50, 30, 0);
  RepairBifurcations(50, 30, image.rows(), mask.rows(), 10, 15);
  EXPECT_EQ(image[17][18], kBackground) << "the loop's upper arc is gone";
  for (int x = 5; x <= 40; ++x) EXPECT_EQ(image[20][x], kRidge) << x;
}

TEST(RepairBifurcations, KeepsABridgeBetweenTwoTees) {
  RowImage image = Blank(60, 50);
  Ridge(image, 5, 15, 55, 15);
  Ridge(image, 5, 25, 55, 25);
  Ridge(image, 30, 16, 30, 24);
  RowImage mask = testing::Directions(60, 50, 0);
  RepairBifurcations(60, 50, image.rows(), mask.rows(), 10, 15);
  for (int y = 15; y <= 25; ++y) EXPECT_EQ(image[y][30], kRidge) << y;
}

}  // namespace
}  // namespace engine
