/*
 * Walks circles and arcs through orientation fields and sums the folded angle changes, so a model
 * is judged by how its flow turns and not by its stored points alone. The parameterised test
 * builds a model per class and seed, then checks the counts of singular points and the winding
 * around them. Two later tests place cores and deltas by hand, where expected angles can be worked
 * out on paper. Coordinates have y growing downward while angles grow counter-clockwise, hence the
 * minus sign on the sines that place sample points.
 */
#include "sim/fingerprint/orientation_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>

#include "sim/fingerprint/tests/test_angles.h"

namespace sim::fingerprint {
namespace {

using test_angles::kPi;

// Winding of the orientation along a circle, in turns: +0.5 around a core,
// -0.5 around a delta, 0 where the field is regular.
double PoincareIndex(const OrientationModel& model, Point centre, double radius) {
  // Unwrapping works only while the field turns less than a quarter turn between samples. Around a
  // core it makes half a turn in 128 steps, about 1.4 degrees per step if evenly spread, which
  // leaves ample room.
  constexpr int kSteps = 128;
  double total = 0;
  double previous = model.Angle(centre + Point{radius, 0});
  for (int i = 1; i <= kSteps; ++i) {
    const double a = 2 * kPi * i / kSteps;
    // Counter-clockwise as viewed: y decreases as the angle grows.
    const double current = model.Angle(centre + Point{radius * std::cos(a), -radius * std::sin(a)});
    // Orientations repeat every half turn, so the raw difference can jump by pi; the loops fold it
    // into (-pi/2, pi/2]. From 3.1 to 0.05 the raw step is -3.05, folded to about 0.09.
    double step = current - previous;
    while (step > kPi / 2) step -= kPi;
    while (step <= -kPi / 2) step += kPi;
    total += step;
    previous = current;
  }
  // The walk ends where it began, so the total is a whole number of half turns up to rounding.
  // That is why callers can compare with a tolerance of 1e-9.
  return total / (2 * kPi);
}

struct ClassCase {
  FingerClass finger_class;
  size_t cores;
  size_t deltas;
  const char* reason;
};

// Test output names the class, not the bytes of the case.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << FingerClassName(c.finger_class); }

class OrientationModelClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(OrientationModelClassTest, SingularPointsHaveTheirPoincareIndex) {
  const ClassCase& c = GetParam();
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    Random random(seed);
    const FingerShape shape = FingerShape::Fitted(400, 480, random);
    const OrientationModel model = OrientationModel::ForClass(c.finger_class, shape, random);
    SCOPED_TRACE(std::string(c.reason) + ", seed " + std::to_string(seed));
    EXPECT_EQ(model.finger_class(), c.finger_class);
    ASSERT_EQ(model.cores().size(), c.cores);
    ASSERT_EQ(model.deltas().size(), c.deltas);
    // Windings of enclosed points add up: a core and a delta inside one circle would give 0. The
    // radius of 6 therefore has to stay below the spacing of the singular points.
    for (const Point& core : model.cores()) EXPECT_NEAR(PoincareIndex(model, core, 6), 0.5, 1e-9);
    for (const Point& delta : model.deltas()) {
      EXPECT_NEAR(PoincareIndex(model, delta, 6), -0.5, 1e-9);
    }
    // The finger centre region away from singular points is regular.
    for (double dx : {-120.0, 0.0, 120.0}) {
      const Point p = shape.centre() + Point{dx, -150};
      // Singular points more than 40 away stay outside the circle of radius 20 walked below.
      // Without singular points, as for the arch, the flag stays true and all three places are
      // checked.
      bool clear = true;
      for (const Point& s : model.cores()) clear = clear && Distance(s, p) > 40;
      for (const Point& s : model.deltas()) clear = clear && Distance(s, p) > 40;
      if (clear) {
        EXPECT_NEAR(PoincareIndex(model, p, 20), 0.0, 1e-9);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, OrientationModelClassTest,
    ::testing::Values(ClassCase{FingerClass::kArch, 0, 0, "arch: no singular point"},
                      ClassCase{FingerClass::kTentedArch, 1, 1, "tented arch: core over delta"},
                      ClassCase{FingerClass::kLeftLoop, 1, 1, "left loop: one core, one delta"},
                      ClassCase{FingerClass::kRightLoop, 1, 1, "right loop: one core, one delta"},
                      ClassCase{FingerClass::kWhorl, 2, 2, "whorl: two cores, two deltas"}),
    [](const auto& info) { return std::string(FingerClassName(info.param.finger_class)); });

TEST(OrientationModelTest, SingularPointsSitWhereTheClassPutsThem) {
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    Random random(seed);
    const FingerShape shape = FingerShape::Fitted(400, 480, random);
    const auto left = OrientationModel::ForClass(FingerClass::kLeftLoop, shape, random);
    const auto right = OrientationModel::ForClass(FingerClass::kRightLoop, shape, random);
    const auto tent = OrientationModel::ForClass(FingerClass::kTentedArch, shape, random);
    // A loop's delta lies on the side opposite its opening, below the core.
    EXPECT_GT(left.deltas()[0].x, left.cores()[0].x) << "seed " << seed;
    EXPECT_LT(right.deltas()[0].x, right.cores()[0].x) << "seed " << seed;
    EXPECT_GT(left.deltas()[0].y, left.cores()[0].y) << "seed " << seed;
    EXPECT_GT(tent.deltas()[0].y, tent.cores()[0].y) << "seed " << seed;
    EXPECT_LT(std::fabs(tent.deltas()[0].x - tent.cores()[0].x), 0.3 * shape.half_width());
    EXPECT_TRUE(shape.Contains(left.cores()[0])) << "seed " << seed;
  }
}

TEST(OrientationModelTest, FieldShapesMatchTheClass) {
  // Zero-pole field with a core right above a delta: ridges run vertically
  // between them and horizontally far above.
  const auto tent =
      OrientationModel::ZeroPole(FingerClass::kTentedArch, {{200, 200}}, {{200, 260}}, 0.0);
  // From the core the point lies straight down, -pi/2; from the delta straight up, pi/2. Half the
  // difference is -pi/2, the same undirected line as pi/2.
  EXPECT_NEAR(tent.Angle({200, 230}), kPi / 2, 1e-9);
  EXPECT_NEAR(OrientationModel::ZeroPole(FingerClass::kWhorl, {}, {}, 0.3).Angle({5, 5}), 0.3,
              1e-12);
  // Far above, both directions point up and cancel, leaving a horizontal ridge. The sine is small
  // for angles near 0 and near pi alike, so either form of horizontal passes.
  EXPECT_LT(std::sin(tent.Angle({200, 20})), 0.1);
  // Arch: rising left of the apex, falling right of it, flat on the axis.
  const auto arch = OrientationModel::Arch(200, 150, 180, 400, 1.0);
  EXPECT_GT(arch.Angle({100, 200}), 0.2);
  EXPECT_LT(arch.Angle({100, 200}), kPi / 2);
  EXPECT_GT(arch.Angle({300, 200}), kPi / 2);
  EXPECT_NEAR(arch.Angle({200, 200}), 0.0, 1e-12);
  EXPECT_NEAR(arch.Angle({100, 700}), 0.0, 1e-12) << "flat below the depth of the arch";
}

TEST(OrientationModelTest, LoopLegsFlowMoreUniformlyThanThePlainZeroPoleField) {
  const Point core{200, 200};
  const auto plain = OrientationModel::ZeroPole(FingerClass::kRightLoop, {core}, {{110, 330}}, 0);
  const double legs = -kPi / 2 + 0.5;  // down and to the right, towards the opening
  const auto warped = plain.WithLoopLegs(legs, 0.6);
  // Orientation turn across a 90-degree sector centred on the legs.
  auto turn = [&](const OrientationModel& m) {
    double total = 0;
    double previous =
        m.Angle(core + Point{40 * std::cos(legs - kPi / 4), -40 * std::sin(legs - kPi / 4)});
    for (int i = 1; i <= 32; ++i) {
      const double a = legs - kPi / 4 + (kPi / 2) * i / 32;
      const double current = m.Angle(core + Point{40 * std::cos(a), -40 * std::sin(a)});
      double step = current - previous;
      while (step > kPi / 2) step -= kPi;
      while (step <= -kPi / 2) step += kPi;
      // Magnitudes are summed here, unlike the signed sum in PoincareIndex, so turning back and
      // forth cannot cancel out and pass for uniform flow.
      total += std::fabs(step);
      previous = current;
    }
    return total;
  };
  EXPECT_LT(turn(warped), 0.6 * turn(plain));
  // The legs' own direction and the core's winding are kept.
  const Point on_legs = core + Point{40 * std::cos(legs), -40 * std::sin(legs)};
  EXPECT_NEAR(warped.Angle(on_legs), plain.Angle(on_legs), 1e-9);
  EXPECT_NEAR(PoincareIndex(warped, core, 10), 0.5, 1e-9);
  EXPECT_NEAR(PoincareIndex(warped, {110, 330}, 10), -0.5, 1e-9);
}

TEST(OrientationModelTest, ClassNamesRoundTripAndUnknownNamesAreRefused) {
  for (FingerClass c : {FingerClass::kArch, FingerClass::kTentedArch, FingerClass::kLeftLoop,
                        FingerClass::kRightLoop, FingerClass::kWhorl}) {
    EXPECT_EQ(ParseFingerClass(FingerClassName(c)), c);
  }
  EXPECT_EQ(ParseFingerClass(""), std::nullopt);
  EXPECT_EQ(ParseFingerClass("Whorl"), std::nullopt);
  EXPECT_EQ(ParseFingerClass("loop"), std::nullopt);
}

TEST(OrientationModelTest, DrawnClassesFollowPopulationFrequencies) {
  Random random(5);
  // Indexed by the enumerator's value, so the class values must stay within 0 to 4; a further
  // class needs a longer array.
  int counts[5] = {};
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) ++counts[static_cast<int>(DrawFingerClass(random))];
  // Arches are expected 740 times, give or take 200, over seven standard deviations of a binomial
  // count, so chance alone hardly fails this.
  EXPECT_NEAR(counts[static_cast<int>(FingerClass::kArch)], 0.037 * kDraws, 0.01 * kDraws);
  EXPECT_NEAR(counts[static_cast<int>(FingerClass::kLeftLoop)], 0.338 * kDraws, 0.02 * kDraws);
  EXPECT_NEAR(counts[static_cast<int>(FingerClass::kWhorl)], 0.279 * kDraws, 0.02 * kDraws);
}

}  // namespace
}  // namespace sim::fingerprint
