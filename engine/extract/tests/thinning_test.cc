/*
 * Checks thinning from two sides: the deletion tables against the Zhang-Suen conditions for all
 * 256 neighbour codes, and ThinImage on small drawings. The drawings are thinned in place and then
 * probed at a few pixels, so they pin down properties of the skeleton, not its exact shape.
 */
#include "engine/extract/thinning.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/extract/skeleton.h"
#include "engine/extract/tests/test_images.h"

namespace engine {
namespace {

using testing::FromText;

// Zhang-Suen deletion conditions of a ridge pixel by its neighbour code
// (bits: up, upper-right, right, lower-right, down, lower-left, left,
// upper-left = P2..P9).
bool ZhangSuen(int code, int sub_pass) {
  int p[8];
  for (int i = 0; i < 8; ++i) p[i] = (code >> i) & 1;
  int ridge = 0, transitions = 0;
  for (int i = 0; i < 8; ++i) {
    ridge += p[i];
    // Counts steps from background to ridge around the circle, the last neighbour wrapping to the
    // first. Code 7 has one; code 17, up and down, has two, so deleting that pixel would break a
    // line.
    transitions += p[i] == 0 && p[(i + 1) % 8] == 1;
  }
  if (ridge < 2 || ridge > 6 || transitions != 1) return false;
  const int up = p[0], right = p[2], down = p[4], left = p[6];
  if (sub_pass == 1) return up * right * down == 0 && right * down * left == 0;
  return up * right * left == 0 && up * down * left == 0;
}

TEST(Thinning, DeletionSetsAreZhangSuenPlusStaircaseCorners) {
  struct Case {
    int sub_pass;
    const std::array<bool, 256>& set;
    std::set<int> corners;  // codes removed beyond Zhang-Suen
  };
  // Code 5, up and right, has two transitions, so Zhang-Suen keeps it, yet the two neighbours
  // touch diagonally without the corner.
  const Case cases[] = {
      {1, FirstSubPassDeletions(), {5, 13, 20, 22, 52, 54, 133, 141, 239, 251}},
      {2, SecondSubPassDeletions(), {65, 67, 80, 88, 97, 99, 191, 208, 216, 254}},
  };
  for (const Case& c : cases) {
    for (int code = 0; code < 256; ++code) {
      const bool expected = ZhangSuen(code, c.sub_pass) || c.corners.count(code) > 0;
      EXPECT_EQ(c.set[code], expected) << "sub-pass " << c.sub_pass << " code " << code;
    }
  }
}

TEST(Thinning, ThickLineBecomesOnePixelWide) {
  RowImage image = FromText({
      "..................",
      "..................",
      "..##############..",
      "..##############..",
      "..................",
      "..................",
  });
  // The count includes the final round that removes nothing, so 2 means something was removed. The
  // loop below skips the line ends, which may shrink.
  EXPECT_GE(ThinImage(image.width(), image.height(), image.rows()), 2);
  for (int x = 4; x < 14; ++x) {
    const int ridge = (image[2][x] == kRidge) + (image[3][x] == kRidge);
    EXPECT_EQ(ridge, 1) << "column " << x;
  }
}

TEST(Thinning, IsolatedPixelAndThinLineSurvive) {
  RowImage image = FromText({
      ".......",
      ".#.....",
      ".......",
      "..####.",
      ".......",
  });
  ThinImage(image.width(), image.height(), image.rows());
  EXPECT_EQ(image[1][1], kRidge);
  for (int x = 2; x < 6; ++x) EXPECT_EQ(image[3][x], kRidge) << x;
}

TEST(Thinning, FillsAPoreInsteadOfThinningAroundIt) {
  RowImage image = FromText({
      "..................",
      "..##############..",
      "..#######.######..",
      "..##############..",
      "..................",
  });
  // The pore has eight ridge neighbours, more than the five needed for filling.
  ThinImage(image.width(), image.height(), image.rows());
  int ridge = 0;
  for (int y = 1; y <= 3; ++y) ridge += image[y][9] == kRidge;
  EXPECT_EQ(ridge, 1) << "one line through the pore, not a loop around it";
}

TEST(Thinning, FinalTouchClosesAOnePixelGap) {
  RowImage image = FromText({
      ".....",
      "..#..",
      "..#..",
      "..#..",
      ".....",
      "..#..",
      "..#..",
      "..#..",
      ".....",
  });
  // The gap has code 17, which the last step fills.
  ThinImage(image.width(), image.height(), image.rows());
  EXPECT_EQ(image[4][2], kRidge);
  EXPECT_EQ(image[2][2], kRidge);
}

}  // namespace
}  // namespace engine
