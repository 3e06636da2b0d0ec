/*
 * Checks the repair of thinned ridge images: joining broken ridges and removing false structures
 * around bifurcations. Skeletons are drawn from straight segments, passed through one function,
 * and probed at chosen pixels. The helpers come first: StraightPath and PathIsBlocked handle lines
 * between points, TraceBranches follows the three arms of a junction, and ClassifyJunction names
 * its shape from the angles between them. Tracing erases pixels as it goes, so several tests also
 * check that the skeleton is put back.
 */
#include "engine/extract/skeleton_repair.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/extract/tests/test_images.h"

namespace engine {
namespace {

using testing::Blank;

// Draws a straight ridge with DrawLine.
void DrawSkeletonRidge(RowImage& image, int x0, int y0, int x1, int y1) {
  DrawLine(x0, y0, x1, y1, image.rows());
}

// Both end points belong to the segment, so a length in pixels is one more than the coordinate
// difference.
struct Segment {
  int x0, y0, x1, y1;
};

// An 80 x 60 skeleton drawn from straight ridges.
constexpr int kDrawnWidth = 80, kDrawnHeight = 60;
RowImage Drawn(const std::vector<Segment>& segments) {
  RowImage image = Blank(kDrawnWidth, kDrawnHeight);
  for (const Segment& s : segments) DrawSkeletonRidge(image, s.x0, s.y0, s.x1, s.y1);
  return image;
}

// A ridge along y = 30 with an arc of height 4 over columns x0..x1 whose
// branch from the left junction has 2 x 4 + (x1 - x0) + 1 points.
std::vector<Segment> RidgeWithLoop(int x0, int x1) {
  // Both junctions count as points of the branch. For columns 20 to 30 that is 4 + 9 + 4 arc
  // pixels plus 2 junctions = 19; for 20 to 31 it is 20.
  return {{5, 30, 75, 30}, {x0, 29, x0, 26}, {x0 + 1, 26, x1 - 1, 26}, {x1, 26, x1, 29}};
}

// Two wye junctions at (30, 30) and (30 + length, 30) joined by a straight
// bridge, their other arms leaving at 150 and 240 degrees (left junction)
// and 30 and 300 degrees (right junction).
std::vector<Segment> WyesJoinedBy(int length) {
  // The bridge has length + 1 points with both junctions included, so lengths 10 and 17 give 11
  // and 18.
  const int t = 30 + length;
  return {
      {30, 30, t, 30}, {30, 30, 4, 15}, {30, 30, 15, 56}, {t, 30, t + 26, 15}, {t, 30, t + 15, 56}};
}

TEST(StraightPath, StepsAlongTheLongerAxis) {
  struct Case {
    PixelPoint from, to;
    std::vector<PixelPoint> expected;
  };
  // From (0, 0) to (4, 2) the row advances by a half per column, and halves round away from the
  // start: 0.5 becomes 1 and 1.5 becomes 2. Coinciding ends give a single point, not an empty
  // path.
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
  // Coinciding points have nothing between them, yet count as blocked even on an empty image, so
  // no zero-length join is made.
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
  // Each failing case changes one property of the first. The offset of 4 rows over 10 columns is
  // atan(0.4), about 22 degrees. The left ridge always ends at column 24 and grows to the left, so
  // a length of 3 covers columns 22 to 24.
  const Case cases[] = {
      {34, 0, 20, true, "collinear endings 10 pixels apart"},
      {40, 0, 20, false, "16 pixels apart: outside the search window"},
      {34, 4, 20, false, "22 degrees off straight ahead"},
      {34, 0, 3, false, "a ridge of 3 pixels is never joined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    RowImage image = Blank(70, 40);
    DrawSkeletonRidge(image, 24 - c.left_length + 1, 20, 24, 20);
    DrawSkeletonRidge(image, c.gap_end_x, 20 + c.offset_y, c.gap_end_x + 19, 20 + c.offset_y);
    RowImage mask = testing::Directions(70, 40, 0);
    JoinFacingEndings(70, 40, image.rows(), mask.rows(), 15);
    // The probe is the midpoint between the two endings, which a straight join has to cross: (29,
    // 20) in the first case, (29, 22) for the offset ridge.
    const int mid_x = (24 + c.gap_end_x) / 2, mid_y = 20 + c.offset_y / 2;
    EXPECT_EQ(image[mid_y][mid_x] == kRidge, c.joined);
    EXPECT_EQ(image[20][24], kRidge) << "the ending's own ridge is restored";
  }
}

TEST(JoinFacingEndings, IgnoresEndingsInTheBackground) {
  // The geometry equals the joined case of the previous test, so the background mask alone must
  // prevent the bridge.
  RowImage image = Blank(70, 40);
  DrawSkeletonRidge(image, 5, 20, 24, 20);
  DrawSkeletonRidge(image, 34, 20, 53, 20);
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
  // The results are 1 for a tee, 2 for a wye and -1 for neither. The largest difference may stand
  // in any of the three places, so the order of the branches must not matter. The last two rows
  // fix the boundary: 166 can be a tee, 165 cannot.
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
    // Only the three differences are filled in, so the result must not depend on the traced
    // points.
    set.diff01 = c.d01, set.diff12 = c.d12, set.diff02 = c.d02;
    EXPECT_EQ(ClassifyJunction(set), c.expected) << c.reason;
  }
}

TEST(TraceBranches, TracesTheThreeArmsOfATee) {
  RowImage image = Blank(100, 100);
  DrawSkeletonRidge(image, 5, 20, 95, 20);
  DrawSkeletonRidge(image, 50, 21, 50, 85);
  BranchSet set;
  TraceBranches(image.rows(), 100, 100, 50, 20, set, 1);
  // The shortest arm has 46 points including the junction, so each trace is stopped by the point
  // limit and not by a ridge ending, which gives status 1.
  for (const Branch& b : set.branch) EXPECT_EQ(b.count, kBranchPoints);
  for (const Branch& b : set.branch) EXPECT_EQ(b.status, 1);
  EXPECT_EQ(ClassifyJunction(set), 1);
  EXPECT_EQ(set.branch[0].angle, 180) << "from the right arm's end toward the junction";
  EXPECT_EQ(image[20][60], kRidge) << "restore 1 puts the ridge back";
  // A fresh set keeps the second trace independent of the first. It needs the ridge restored by
  // the call above, or there would be nothing left to follow.
  BranchSet erased;
  TraceBranches(image.rows(), 100, 100, 50, 20, erased, 0);
  EXPECT_EQ(image[20][60], kBackground) << "restore 0 leaves it erased";
}

// Skeleton repair on small drawn skeletons: what each rule removes and what
// it must leave alone.
TEST(RepairBifurcations, DrawnSkeletons) {
  struct Probe {
    int x, y;
    bool ridge;
  };
  struct Case {
    std::vector<Segment> skeleton;
    std::vector<Probe> probes;
    const char* reason;
  };
  // The triangle's corners average to 105 / 3 = 35 and 83 / 3 = 27 in integers, which is the
  // centre probed as ridge. The loop and bridge pairs bracket the limits: 19 points go and 20
  // stay, 11 go and 18 stay. When a bridge or rung is removed its two end pixels remain, since the
  // other arms still run through them.
  const Case cases[] = {
      {{{30, 25, 40, 25},
        {30, 25, 35, 33},
        {40, 25, 35, 33},
        {30, 25, 12, 12},
        {40, 25, 58, 12},
        {35, 33, 35, 55}},
       {{35, 25, false},
        {32, 29, false},
        {35, 27, true},
        {12, 12, true},
        {58, 12, true},
        {35, 50, true}},
       "a triangle of close bifurcations becomes three lines from its centre"},
      {RidgeWithLoop(20, 30),
       {{25, 26, false}, {20, 28, false}, {25, 30, true}},
       "a loop branch of 19 points is removed"},
      {RidgeWithLoop(20, 31), {{25, 26, true}, {20, 28, true}}, "one of 20 points stays"},
      {WyesJoinedBy(10),
       {{35, 30, false},
        {31, 30, false},
        {39, 30, false},
        {30, 30, true},
        {40, 30, true},
        {4, 15, true},
        {66, 15, true}},
       "an 11-point bridge between two wyes is removed"},
      {WyesJoinedBy(17), {{38, 30, true}, {31, 30, true}}, "an 18-point bridge stays"},
      {{{30, 30, 33, 30}, {29, 29, 5, 18}, {29, 31, 5, 42}, {34, 29, 58, 18}, {34, 31, 58, 42}},
       {{31, 30, false}, {32, 30, false}, {30, 30, true}, {33, 30, true}, {5, 18, true}},
       "a short rung between two forks opening away loses its inner points"},
      {{{5, 28, 75, 28}, {5, 32, 75, 32}, {40, 29, 40, 31}},
       {{40, 29, true}, {40, 30, true}, {40, 31, true}},
       "a short rung between parallel ridges stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    RowImage image = Drawn(c.skeleton);
    RowImage mask = testing::Directions(kDrawnWidth, kDrawnHeight, 0);
    RepairBifurcations(kDrawnWidth, kDrawnHeight, image.rows(), mask.rows(), 10, 15);
    for (const Probe& p : c.probes) {
      EXPECT_EQ(image[p.y][p.x] == kRidge, p.ridge) << "pixel " << p.x << ", " << p.y;
    }
  }
}

// Every branch status, on drawn bifurcations.
TEST(TraceBranches, StatusOfEveryWayABranchEnds) {
  struct Case {
    std::vector<Segment> skeleton;
    PixelPoint start;
    std::array<int, 3> status;
    std::array<int, 3> count;
    const char* reason;
  };
  // Expected values follow the order in which the arms are numbered: right, down, left for a tee,
  // and up, right, left for the loop. Counts include the junction and the last point reached. In
  // the first case the right arm covers columns 40 to 48, 9 points; in the second the lower arm
  // covers rows 20 to 27, 8 points. In the loop case the arc has 19 points, the base 11 and the
  // free left arm 16.
  const Case cases[] = {
      {{{5, 20, 48, 20}, {40, 21, 40, 50}},
       {40, 20},
       {0, 1, 1},
       {9, 30, 30},
       "a ridge ending (0) and two arms traced to 30 points (1)"},
      {{{5, 20, 75, 20}, {40, 21, 40, 26}, {5, 27, 75, 27}},
       {40, 20},
       {1, 2, 1},
       {30, 8, 30},
       "reaching another ridge, crossing number 2 (2)"},
      {{{5, 20, 75, 20}, {40, 21, 40, 30}, {30, 31, 50, 31}, {40, 32, 40, 50}},
       {40, 20},
       {1, -1, 1},
       {30, 12, 30},
       "reaching a junction (-1)"},
      {RidgeWithLoop(20, 30),
       {20, 30},
       {2, 2, 0},
       {19, 11, 16},
       "closing a loop on a point of the earlier branch (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    RowImage image = Drawn(c.skeleton);
    const RowImage before = Drawn(c.skeleton);
    BranchSet set;
    // The start is passed as column, then row. The final 1 asks for the skeleton to be restored,
    // which the pixel-by-pixel comparison below verifies over the whole image.
    TraceBranches(image.rows(), kDrawnWidth, kDrawnHeight, c.start.column, c.start.row, set, 1);
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(set.branch[b].status, c.status[b]) << "branch " << b;
      EXPECT_EQ(set.branch[b].count, c.count[b]) << "branch " << b;
    }
    for (int y = 0; y < kDrawnHeight; ++y) {
      for (int x = 0; x < kDrawnWidth; ++x) ASSERT_EQ(image[y][x], before[y][x]) << x << ", " << y;
    }
  }
}

// The junctions are at columns 15 and 22 of row 20. The way over the arc has 14 points and the way
// along the ridge 8, so removing the longer one opens the loop and leaves the ridge whole.
TEST(RepairBifurcations, RemovesTheLongerBranchOfASmallLoop) {
  RowImage image = Blank(50, 30);
  DrawSkeletonRidge(image, 5, 20, 40, 20);
  DrawSkeletonRidge(image, 15, 19, 15, 17);
  DrawSkeletonRidge(image, 16, 17, 22, 17);
  DrawSkeletonRidge(image, 22, 18, 22, 19);
  RowImage mask = testing::Directions(50, 30, 0);
  RepairBifurcations(50, 30, image.rows(), mask.rows(), 10, 15);
  EXPECT_EQ(image[17][18], kBackground) << "the loop's upper arc is gone";
  for (int x = 5; x <= 40; ++x) EXPECT_EQ(image[20][x], kRidge) << x;
}

// The bridge has 11 points from row 15 to row 25, as many as the wye bridge that is removed above.
// Length alone would not save it; the shape of the two junctions does.
TEST(RepairBifurcations, KeepsABridgeBetweenTwoTees) {
  RowImage image = Blank(60, 50);
  DrawSkeletonRidge(image, 5, 15, 55, 15);
  DrawSkeletonRidge(image, 5, 25, 55, 25);
  DrawSkeletonRidge(image, 30, 16, 30, 24);
  RowImage mask = testing::Directions(60, 50, 0);
  RepairBifurcations(60, 50, image.rows(), mask.rows(), 10, 15);
  // The range includes both junction pixels, so a cut at either end of the bridge is noticed as
  // well.
  for (int y = 15; y <= 25; ++y) EXPECT_EQ(image[y][30], kRidge) << y;
}

}  // namespace
}  // namespace engine
