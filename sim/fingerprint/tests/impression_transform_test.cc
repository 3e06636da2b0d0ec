/*
 * Checks the mapping between a finger and its impression: a rigid turn and shift combined with an
 * elastic drag that leaves an inner disc undistorted. Each test builds a transform from a pose and
 * the image centre, then sends points through Forward and Inverse or directions through
 * ForwardAngle. The parameterized tests run over a set of poses up to the largest in use here,
 * while the plain tests fix the sign conventions.
 */
#include "sim/fingerprint/impression_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>

#include "sim/fingerprint/tests/print_measures.h"
#include "sim/fingerprint/tests/test_angles.h"

namespace sim::fingerprint {
namespace {

using test_angles::kPi;
// The pivot of the rotation, at the middle of a 400 by 480 image.
constexpr Point kImageCentre{200, 240};

ImpressionPose Pose(double rotation, double dx, double dy, double drag_rotation, double drag_dx,
                    double drag_dy) {
  ImpressionPose pose;
  pose.rotation = rotation;
  pose.dx = dx;
  pose.dy = dy;
  // Ten pixels off the image centre on both axes, so that a transform confusing the two centres
  // gives different results.
  pose.distortion_centre = {190, 230};
  pose.distortion_rotation = drag_rotation;
  pose.distortion_dx = drag_dx;
  pose.distortion_dy = drag_dy;
  pose.inner_radius = 60;
  pose.outer_radius = 200;
  return pose;
}

struct PoseCase {
  ImpressionPose pose;
  const char* name;  // a test-name suffix: letters and underscores
};

// Test output names the case, not the bytes of its pose.
void PrintTo(const PoseCase& c, std::ostream* os) { *os << c.name; }

class ImpressionTransformTest : public ::testing::TestWithParam<PoseCase> {};

TEST_P(ImpressionTransformTest, InverseUndoesForwardEverywhere) {
  const ImpressionTransform t(GetParam().pose, kImageCentre);
  // The grid has 41 by 41 points and runs 20 pixels past a 400 by 480 image on each side. It meets
  // the inner disc, the ring between the radii and the area beyond the outer radius. Both orders
  // are tried, since either one alone could hide a point the other misses.
  for (double y = -20; y <= 500; y += 13) {
    for (double x = -20; x <= 420; x += 11) {
      const Point p{x, y};
      const Point back = t.Inverse(t.Forward(p));
      ASSERT_NEAR(back.x, p.x, 1e-3) << "at " << x << "," << y;
      ASSERT_NEAR(back.y, p.y, 1e-3) << "at " << x << "," << y;
      const Point again = t.Forward(t.Inverse(p));
      ASSERT_NEAR(again.x, p.x, 1e-3) << "at " << x << "," << y;
      ASSERT_NEAR(again.y, p.y, 1e-3) << "at " << x << "," << y;
    }
  }
}

TEST_P(ImpressionTransformTest, InnerDiscMovesRigidly) {
  const ImpressionPose& pose = GetParam().pose;
  const ImpressionTransform t(pose, kImageCentre);
  ImpressionPose rigid = pose;
  // The reference keeps the rotation and shift and drops the drag. The 21 sample points lie 50
  // pixels from the drag centre, inside the inner radius of 60, so both transforms must agree
  // there.
  rigid.distortion_rotation = rigid.distortion_dx = rigid.distortion_dy = 0;
  const ImpressionTransform r(rigid, kImageCentre);
  for (double a = 0; a < 2 * kPi; a += 0.3) {
    const Point p = pose.distortion_centre + Point{50 * std::cos(a), 50 * std::sin(a)};
    EXPECT_NEAR(t.Forward(p).x, r.Forward(p).x, 1e-9);
    EXPECT_NEAR(t.Forward(p).y, r.Forward(p).y, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Poses, ImpressionTransformTest,
    ::testing::Values(PoseCase{Pose(0, 0, 0, 0, 0, 0), "identity"},
                      PoseCase{Pose(0, 25, -17, 0, 0, 0), "translation"},
                      PoseCase{Pose(0.5, 0, 0, 0, 0, 0), "rotation"},
                      PoseCase{Pose(0, 0, 0, 0.05, 9, -9), "elastic_drag"},
                      PoseCase{Pose(-0.26, 30, 30, -0.05, -9, 9), "all_at_limit"}),
    [](const ::testing::TestParamInfo<PoseCase>& info) { return std::string(info.param.name); });

TEST(ImpressionTransformTest, RotationIsCounterClockwiseAsViewed) {
  const ImpressionTransform t(Pose(kPi / 2, 0, 0, 0, 0, 0), kImageCentre);
  const Point moved = t.Forward(kImageCentre + Point{10, 0});
  // A point right of the centre goes above it (smaller y).
  EXPECT_NEAR(moved.x, kImageCentre.x, 1e-9);
  // Image y grows downwards, so a counter-clockwise quarter turn takes (210, 240) to (200, 230).
  EXPECT_NEAR(moved.y, kImageCentre.y - 10, 1e-9);
}

TEST(ImpressionTransformTest, DirectionsTurnWithTheFinger) {
  struct Case {
    ImpressionPose pose;
    double turn;
    double tolerance;
    const char* reason;
  } cases[] = {
      {Pose(0, 40, -20, 0, 0, 0), 0, 1e-9, "translation keeps directions"},
      {Pose(0.4, 0, 0, 0, 0, 0), 0.4, 1e-9, "rotation adds its angle"},
      {Pose(-1.0, 5, 5, 0, 0, 0), -1.0, 1e-9, "clockwise rotation subtracts"},
      {Pose(0.2, 0, 0, 0.05, 0, 0), 0.2, 0.12, "drag turns points a little more"},
  };
  for (const Case& c : cases) {
    const ImpressionTransform t(c.pose, kImageCentre);
    for (double angle : {0.0, 1.0, 2.5, 4.0, 6.0}) {
      // The first point is about 158 pixels from the drag centre, within the ring from 60 to 200;
      // the second is about 220 away, beyond it.
      for (Point p : {Point{100, 100}, Point{330, 400}}) {
        // The expected sum can leave the range of one turn, as 6.0 + 0.4 does, so it is compared
        // as a direction and not as a plain number.
        EXPECT_LE(testing::DirectionDifference(t.ForwardAngle(p, angle), angle + c.turn),
                  c.tolerance)
            << c.reason << ", angle " << angle;
      }
    }
  }
}

}  // namespace
}  // namespace sim::fingerprint
