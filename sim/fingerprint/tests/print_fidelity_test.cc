// Checks generated images against the models they were generated from, with
// measurements that share no code with the generator: orientation from image
// gradients, period from the spectrum across the ridges, and minutiae
// re-detected on the rendered impression against the carried ground truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/fingerprint/impression_transform.h"
#include "sim/fingerprint/minutiae_detector.h"
#include "sim/fingerprint/tests/print_measures.h"
#include "sim/fingerprint/tests/test_angles.h"

namespace sim::fingerprint {
namespace {

using test_angles::kDegree;
constexpr int kFidelityWidth = 360;
constexpr int kFidelityHeight = 400;

GeneratorSettings FidelitySettings() {
  GeneratorSettings settings;
  settings.width = kFidelityWidth;
  settings.height = kFidelityHeight;
  return settings;
}

const FingerprintGenerator& FidelityGenerator() {
  // Built on the first call and then shared by the tests through a const reference, so the
  // generator is set up once. What differs between tests comes from the seeds, classes and
  // parameters they pass.
  static const FingerprintGenerator generator =
      FingerprintGenerator::Create(FidelitySettings()).value();
  return generator;
}

// Takes its own copy, since sorting must not reorder the caller's values. The index is rounded
// down: for 151 values, q = 0.9 gives 0.9 * 150, index 135. An empty vector would wrap size() - 1
// around, so callers assert a minimum count first.
double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * (values.size() - 1))];
}

// A point exactly at the radius still counts as clear, and a model without cores and deltas is
// clear everywhere.
bool ClearOfSingularities(const OrientationModel& model, Point p, double radius) {
  for (const Point& s : model.cores()) {
    if (Distance(s, p) < radius) return false;
  }
  for (const Point& s : model.deltas()) {
    if (Distance(s, p) < radius) return false;
  }
  return true;
}

// Samples nine points, the centre and the border of the square at steps of `half`, so a small gap
// between them goes unnoticed. `half` must be positive, or the loops would not advance.
bool BlockInside(const Grid<uint8_t>& contact, Point c, int half) {
  for (int dy = -half; dy <= half; dy += half) {
    for (int dx = -half; dx <= half; dx += half) {
      if (!contact.Get(static_cast<int>(c.x) + dx, static_cast<int>(c.y) + dy, 0)) return false;
    }
  }
  return true;
}

struct FidelityClassCase {
  FingerClass finger_class;
  uint64_t seed;
};

// Test output names the class, not the bytes of the case.
void PrintTo(const FidelityClassCase& c, std::ostream* os) {
  *os << FingerClassName(c.finger_class);
}

class PrintFidelityTest : public ::testing::TestWithParam<FidelityClassCase> {};

TEST_P(PrintFidelityTest, MeasuredOrientationFollowsTheModel) {
  const MasterPrint master = FidelityGenerator().Master(GetParam().seed, GetParam().finger_class);
  const Impression clean = FidelityGenerator().Impress(master, ImpressionParams{}, 1).value();
  std::vector<double> errors;
  for (int y = 16; y < kFidelityHeight - 16; y += 16) {
    for (int x = 16; x < kFidelityWidth - 16; x += 16) {
      const Point c{x + 0.0, y + 0.0};
      // The half-width of 24 exceeds the 8 pixels the measured block reaches from its centre plus
      // the one-pixel border its gradients read. The finger's edge and the tight curl at singular
      // points thus stay out of the measurement.
      if (!BlockInside(clean.contact, c, 24) || !ClearOfSingularities(master.orientation, c, 24)) {
        continue;
      }
      const double measured = testing::MeasureOrientation(clean.image, c, 16);
      errors.push_back(testing::OrientationDifference(measured, master.orientation.Angle(c)));
    }
  }
  // The grid offers 23 rows of 21 blocks, 483 in all, and more than 150 must survive the filters.
  // Without this floor a print with little contact would be judged on a handful of blocks, or
  // Quantile would get an empty list.
  ASSERT_GT(errors.size(), 150u);
  EXPECT_LT(Quantile(errors, 0.5), 4 * kDegree);
  EXPECT_LT(Quantile(errors, 0.9), 10 * kDegree);
}

TEST_P(PrintFidelityTest, MeasuredRidgePeriodFollowsTheModel) {
  // The profile runs 32 pixels either side of the block centre; around a
  // core the ridges curl within that reach and no single period exists.
  constexpr double kProfileReach = 48;
  const MasterPrint master = FidelityGenerator().Master(GetParam().seed, GetParam().finger_class);
  const Impression clean = FidelityGenerator().Impress(master, ImpressionParams{}, 1).value();
  std::vector<double> errors;
  double signed_sum = 0;
  int unclear = 0;
  for (int y = 24; y < kFidelityHeight - 24; y += 20) {
    for (int x = 24; x < kFidelityWidth - 24; x += 20) {
      const Point c{x + 0.0, y + 0.0};
      if (!BlockInside(clean.contact, c, 36) ||
          !ClearOfSingularities(master.orientation, c, kProfileReach)) {
        continue;
      }
      // The model's own orientation sets the direction of the profile, so an error in measured
      // orientation cannot show up here as a wrong period.
      const auto measured = testing::MeasurePeriod(clean.image, c, master.orientation.Angle(c));
      if (!measured) {
        // Blocks without a reading are counted, not silently dropped; otherwise a washed-out print
        // could pass on its few good blocks.
        ++unclear;
        continue;
      }
      const double expected = master.period.Period(c);
      errors.push_back(std::fabs(*measured - expected) / expected);
      // The sign is kept to reveal a bias the absolute errors cannot show. Blocks at +5% and -5%
      // average 5% in absolute error but 0 here, while a print whose ridges are all 5% too wide
      // gives 0.05 and fails the limit of 0.03.
      signed_sum += (*measured - expected) / expected;
    }
  }
  ASSERT_GT(errors.size(), 50u);
  // The division is between integers, so the limit rounds down: with 59 measured blocks it is 5,
  // and at most 4 unclear ones pass.
  EXPECT_LT(unclear, static_cast<int>(errors.size()) / 10) << "blocks without a clear period";
  // Ridges following a curved flow cannot keep one spacing everywhere (that is
  // what minutiae absorb), so single blocks stray by several percent; on
  // average the spacing must still be the model's.
  EXPECT_LT(Quantile(errors, 0.5), 0.07);
  EXPECT_LT(Quantile(errors, 0.9), 0.15);
  EXPECT_LT(std::fabs(signed_sum / errors.size()), 0.03) << "period biased";
}

INSTANTIATE_TEST_SUITE_P(Classes, PrintFidelityTest,
                         ::testing::Values(FidelityClassCase{FingerClass::kArch, 21},
                                           FidelityClassCase{FingerClass::kTentedArch, 22},
                                           FidelityClassCase{FingerClass::kLeftLoop, 23},
                                           FidelityClassCase{FingerClass::kRightLoop, 24},
                                           FidelityClassCase{FingerClass::kWhorl, 25}),
                         [](const auto& info) {
                           return std::string(FingerClassName(info.param.finger_class));
                         });

// One drag value sets the whole distortion: 9 gives a shift of 9 across, -4.5 in y and a rotation
// of 0.03, and 0 switches all three off. The distortion is centred on the image, so it must follow
// the fidelity size.
ImpressionParams Posed(double rotation, double dx, double dy, double drag, double contact_scale) {
  ImpressionParams p;
  p.pose.rotation = rotation;
  p.pose.dx = dx;
  p.pose.dy = dy;
  p.pose.distortion_centre = {kFidelityWidth / 2.0, kFidelityHeight / 2.0};
  p.pose.inner_radius = 50;
  p.pose.outer_radius = 180;
  p.pose.distortion_dx = drag;
  p.pose.distortion_dy = -drag / 2;
  p.pose.distortion_rotation = drag / 300;
  p.contact_scale = contact_scale;
  return p;
}

struct TransformCase {
  ImpressionParams params;
  const char* reason;
  const char* name;  // a test-name suffix: letters and underscores
};

// Test output names the case, not the bytes of its parameters.
void PrintTo(const TransformCase& c, std::ostream* os) { *os << c.name; }

class GroundTruthTest : public ::testing::TestWithParam<TransformCase> {};

// The ground truth is carried forward through the transform, while the image
// is rendered by pulling every pixel back through its inverse. If the two
// disagree, minutiae found on the image miss the ground truth.
TEST_P(GroundTruthTest, MinutiaeFoundOnTheCleanImageMatchTheGroundTruth) {
  const MinutiaeDetector detector;
  for (FingerClass c : {FingerClass::kLeftLoop, FingerClass::kWhorl}) {
    const MasterPrint master = FidelityGenerator().Master(31, c);
    const Impression impression = FidelityGenerator().Impress(master, GetParam().params, 1).value();
    Grid<uint8_t> ridges(kFidelityWidth, kFidelityHeight);
    for (size_t i = 0; i < ridges.cells().size(); ++i) {
      // Ridges are dark on a light ground, so grays below the threshold become the 1 cells the
      // detector gets as ridges.
      ridges.cells()[i] = impression.image.cells()[i] < 134;
    }
    const auto found = detector.Detect(ridges, impression.contact);
    // Re-detection sees the contact edge slightly differently; compare only
    // what lies inside the ground truth's own margin.
    std::vector<Minutia> inside;
    for (const Minutia& m : found) {
      const Point q{m.x, m.y};
      bool well_inside = true;
      // Probes 16 points on a circle of radius 8, at angles 0 to 6.0, and keeps the minutia only
      // if the contact holds at each of them. The ground truth is not filtered this way, so a
      // detection dropped here can cost recall.
      for (double a = 0; a < 6.3; a += 0.4) {
        well_inside =
            well_inside && impression.contact.Get(static_cast<int>(q.x + 8 * std::cos(a)),
                                                  static_cast<int>(q.y + 8 * std::sin(a)), 0);
      }
      if (well_inside) inside.push_back(m);
    }
    // A pair must lie within 5 pixels and 30 degrees and agree in type, so a ridge ending found as
    // a bifurcation counts as missed.
    const auto counts =
        testing::MatchMinutiae(impression.minutiae, inside, 5.0, 30 * kDegree, true);
    SCOPED_TRACE(std::string(GetParam().reason) + ", " + std::string(FingerClassName(c)));
    ASSERT_GT(impression.minutiae.size(), 15u);
    // Recall falls when ground truth is not found on the image, precision when the detector finds
    // minutiae the ground truth lacks. Both are needed, since finding too much would satisfy
    // recall alone.
    EXPECT_GE(counts.Recall(), 0.85) << counts.matched << " of " << counts.expected;
    EXPECT_GE(counts.Precision(), 0.85) << counts.matched << " of " << counts.found;
  }
}

TEST_P(GroundTruthTest, EveryGroundTruthMinutiaIsAMasterMinutiaCarriedOver) {
  const ImpressionParams& params = GetParam().params;
  const MasterPrint master = FidelityGenerator().Master(32, FingerClass::kRightLoop);
  const Impression impression = FidelityGenerator().Impress(master, params, 1).value();
  // Built from the same pose the impression was made with, so a carried minutia has to land on the
  // same spot to within 1e-9 pixels, not merely nearby.
  const ImpressionTransform transform(params.pose, {kFidelityWidth / 2.0, kFidelityHeight / 2.0});
  size_t carried_inside = 0;
  for (const Minutia& m : master.minutiae) {
    const Point q = transform.Forward({m.x, m.y});
    const auto it =
        std::find_if(impression.minutiae.begin(), impression.minutiae.end(), [&](const Minutia& g) {
          return Distance({g.x, g.y}, q) < 1e-9;
        });
    // A master minutia may be missing from the impression, for instance under partial contact. The
    // opposite case, one with no origin in the master, makes the impression's count larger than
    // carried_inside and fails below.
    if (it == impression.minutiae.end()) continue;
    ++carried_inside;
    EXPECT_EQ(it->type, m.type);
    EXPECT_LT(testing::DirectionDifference(it->angle, transform.ForwardAngle({m.x, m.y}, m.angle)),
              1e-9);
    EXPECT_GE(it->angle, 0.0);
    EXPECT_LT(it->angle, 2 * std::numbers::pi);
  }
  EXPECT_EQ(carried_inside, impression.minutiae.size()) << "no minutia appears from nowhere";
  for (const Minutia& g : impression.minutiae) {
    // Asserted first because the next line reads the cell with at(), which needs a position inside
    // the grid.
    ASSERT_TRUE(impression.contact.Contains(static_cast<int>(g.x), static_cast<int>(g.y)));
    EXPECT_TRUE(impression.contact.at(static_cast<int>(g.x), static_cast<int>(g.y)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Poses, GroundTruthTest,
    ::testing::Values(TransformCase{Posed(0, 0, 0, 0, 1.5), "identity", "identity"},
                      TransformCase{Posed(0.2, 20, -15, 0, 1.5), "rotated and shifted", "moved"},
                      TransformCase{Posed(-0.15, -10, 10, 9, 1.5), "elastically dragged",
                                    "dragged"},
                      TransformCase{Posed(0.1, 5, 5, 6, 0.8), "partial contact", "partial"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GroundTruthTest, RotationTurnsGroundTruthDirections) {
  const MasterPrint master = FidelityGenerator().Master(33, FingerClass::kWhorl);
  const Impression straight = FidelityGenerator().Impress(master, ImpressionParams{}, 1).value();
  const Impression turned =
      FidelityGenerator().Impress(master, Posed(0.3, 0, 0, 0, 1.5), 1).value();
  ASSERT_FALSE(straight.minutiae.empty());
  int compared = 0;
  for (const Minutia& s : straight.minutiae) {
    for (const Minutia& t : turned.minutiae) {
      // The pose has no drag, so every direction must turn by the same 0.3 wherever it lies. The
      // expected angle is therefore written out by hand and does not lean on ForwardAngle.
      const ImpressionTransform rotation(Posed(0.3, 0, 0, 0, 1.5).pose,
                                         {kFidelityWidth / 2.0, kFidelityHeight / 2.0});
      if (Distance(rotation.Forward({s.x, s.y}), {t.x, t.y}) < 1e-6) {
        // The sum may pass a full turn: 6.2 + 0.3 is 6.5, while the same direction within one turn
        // is about 0.217. DirectionDifference folds the two together.
        EXPECT_NEAR(testing::DirectionDifference(t.angle, s.angle + 0.3), 0.0, 1e-6);
        ++compared;
      }
    }
  }
  // Minutiae without a partner at the carried position are skipped, so without this count the test
  // would pass with nothing compared.
  EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace sim::fingerprint
