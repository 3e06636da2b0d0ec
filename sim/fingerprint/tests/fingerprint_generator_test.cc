/*
 * Checks that the generator refuses bad settings and parameters, repeats itself exactly for equal
 * seeds and draws prints with believable statistics. Data runs one way: Create turns settings into
 * a generator, Master grows a finger from a seed and a class, and Impress renders that master with
 * pose, pressure, contact and noise into an image, a contact mask and a list of minutiae. The
 * image tests share one small generator, and a master must be impressed by a generator of its own
 * size. Results are either tested with ok() or unwrapped with value() where success is a
 * precondition.
 */
#include "sim/fingerprint/fingerprint_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace sim::fingerprint {
namespace {

constexpr int kGeneratorWidth = 256;
constexpr int kGeneratorHeight = 288;

// Leaving out growth keeps the default growth settings, so a case can vary the size or the growth
// alone.
GeneratorSettings Sized(int width, int height, GrowthSettings growth = {}) {
  GeneratorSettings settings;
  settings.width = width;
  settings.height = height;
  settings.growth = growth;
  return settings;
}

// Built on the first call and kept for the whole run, so the tests pay for Create once. Sharing is
// harmless to test order because callers get a const reference and pass in every seed themselves.
const FingerprintGenerator& SmallGenerator() {
  static const FingerprintGenerator generator =
      FingerprintGenerator::Create(Sized(kGeneratorWidth, kGeneratorHeight)).value();
  return generator;
}

TEST(FingerprintGeneratorTest, RefusesSettingsOutsideTheirRanges) {
  struct Case {
    GeneratorSettings settings;
    const char* reason;
  };
  GrowthSettings no_iterations;
  no_iterations.iterations = 0;
  GrowthSettings endless;
  endless.iterations = 100000;
  GrowthSettings dense_seeds;
  dense_seeds.seed_spacing = 1;
  GrowthSettings nan_spacing;
  nan_spacing.seed_spacing = std::numeric_limits<double>::quiet_NaN();
  GrowthSettings fading;
  fading.gain = 0.5;
  // Each size row but the huge one breaks one side and keeps the other at a valid 400, and each
  // growth row changes one field, so a refusal points at the named reason. 95 and 2049 lie one
  // step outside the accepted 96 to 2048. The huge row asks for 10,000,000,000 pixels, a count
  // that does not even fit in a 32-bit int.
  const Case cases[] = {
      {Sized(0, 400), "zero width"},
      {Sized(400, 0), "zero height"},
      {Sized(-400, 400), "negative width"},
      {Sized(95, 400), "too small to hold a finger"},
      {Sized(400, 2049), "just over the largest side"},
      {Sized(100000, 100000), "huge: would need gigabytes"},
      {Sized(400, 400, no_iterations), "no growth passes"},
      {Sized(400, 400, endless), "unbounded work"},
      {Sized(400, 400, dense_seeds), "seed on every pixel"},
      {Sized(400, 400, nan_spacing), "NaN spacing"},
      {Sized(400, 400, fading), "gain that fades the pattern"},
  };
  for (const Case& c : cases) {
    const auto generator = FingerprintGenerator::Create(c.settings);
    EXPECT_FALSE(generator.ok()) << c.reason;
    EXPECT_FALSE(generator.error().empty()) << c.reason;
  }
  // Accepting 96 by 2048 fixes both ends of the range as inclusive; without it, a Create that
  // refused everything would pass the loop above.
  EXPECT_TRUE(FingerprintGenerator::Create(Sized(96, 2048)).ok()) << "both limits";
}

TEST(FingerprintGeneratorTest, RefusesImpressionParametersThatCannotBeRendered) {
  const MasterPrint master = SmallGenerator().Master(1, FingerClass::kWhorl);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    // A plain function pointer takes only lambdas without captures, so NaN and infinity are handed
    // in as arguments.
    void (*change)(ImpressionParams&, double, double);
    const char* reason;
  };
  const Case cases[] = {
      {[](ImpressionParams& p, double n, double) { p.pose.rotation = n; }, "NaN rotation"},
      {[](ImpressionParams& p, double, double i) { p.pose.dx = i; }, "infinite shift"},
      {[](ImpressionParams& p, double, double) { p.pose.dy = 1e7; }, "shift far off the image"},
      {[](ImpressionParams& p, double, double) { p.pose.outer_radius = p.pose.inner_radius - 1; },
       "outer ring inside inner disc"},
      {[](ImpressionParams& p, double, double) { p.pose.inner_radius = -5; }, "negative radius"},
      {[](ImpressionParams& p, double, double) { p.pose.distortion_dx = 500; },
       "drag that folds the skin"},
      {[](ImpressionParams& p, double, double) { p.pressure = 3; }, "pressure beyond range"},
      {[](ImpressionParams& p, double, double) { p.contact_scale = 0; }, "no contact at all"},
      {[](ImpressionParams& p, double, double) { p.noise = -0.1; }, "negative noise"},
      {[](ImpressionParams& p, double n, double) { p.noise = n; }, "NaN noise"},
      {[](ImpressionParams& p, double, double) { p.border_margin = -1; }, "negative margin"},
  };
  for (const Case& c : cases) {
    // Fresh defaults for each row keep one row's bad value from causing the next row's refusal.
    ImpressionParams params;
    c.change(params, nan, inf);
    const auto impression = SmallGenerator().Impress(master, params, 1);
    EXPECT_FALSE(impression.ok()) << c.reason;
  }
  // The untouched defaults must pass, which shows that the refusals above come from the changed
  // field.
  EXPECT_TRUE(SmallGenerator().Impress(master, ImpressionParams{}, 1).ok()) << "defaults";
  Random random(1);
  // The variation is the second argument: 1.0 is accepted in RandomImpression below, 1.5 and NaN
  // are not.
  EXPECT_FALSE(SmallGenerator().RandomImpressionParams(master, 1.5, random).ok());
  EXPECT_FALSE(SmallGenerator().RandomImpressionParams(master, nan, random).ok());
  // 200 by 200 is a valid size in itself, so only the mismatch with the 256 by 288 master can
  // cause the refusal.
  const auto other = FingerprintGenerator::Create(Sized(200, 200)).value();
  EXPECT_FALSE(other.Impress(master, ImpressionParams{}, 1).ok()) << "master of another size";
}

// One seed drives both the drawing of the parameters and the rendering. The value() calls also
// require that parameters drawn at full variation are ones Impress accepts.
Impression RandomImpression(const MasterPrint& master, uint64_t seed) {
  Random random(seed);
  const auto params = SmallGenerator().RandomImpressionParams(master, 1.0, random);
  return SmallGenerator().Impress(master, params.value(), seed).value();
}

TEST(FingerprintGeneratorTest, SameSeedGivesTheSamePrintsBitForBit) {
  // With no class given the generator has to settle on one itself, so the comparison of
  // finger_class covers that choice too.
  const MasterPrint a = SmallGenerator().Master(77, std::nullopt);
  const MasterPrint b = SmallGenerator().Master(77, std::nullopt);
  EXPECT_EQ(a.ridges, b.ridges);
  EXPECT_EQ(a.minutiae, b.minutiae);
  EXPECT_EQ(a.orientation.finger_class(), b.orientation.finger_class());
  const Impression ia = RandomImpression(a, 5);
  const Impression ib = RandomImpression(b, 5);
  EXPECT_EQ(ia.image, ib.image);
  EXPECT_EQ(ia.minutiae, ib.minutiae);
  // A second generator object shares no state with the first.
  const auto fresh = FingerprintGenerator::Create(Sized(kGeneratorWidth, kGeneratorHeight)).value();
  EXPECT_EQ(fresh.Master(77, std::nullopt).ridges, a.ridges);
}

TEST(FingerprintGeneratorTest, DifferentSeedsGiveDifferentPrints) {
  // Both seeds get the same class, so the ridges must differ by more than the class.
  const MasterPrint a = SmallGenerator().Master(1, FingerClass::kRightLoop);
  const MasterPrint b = SmallGenerator().Master(2, FingerClass::kRightLoop);
  EXPECT_NE(a.ridges, b.ridges);
  EXPECT_NE(RandomImpression(a, 1).image, RandomImpression(a, 2).image)
      << "impressions of one finger differ";
}

TEST(FingerprintGeneratorTest, MastersCarryAPlausibleNumberOfMinutiae) {
  // Real fingers show roughly 30 to 100 minutiae on a 400 x 480 window at
  // 500 dpi; the ridge growth should land in that range for every class.
  const auto generator = FingerprintGenerator::Create(Sized(400, 480)).value();
  for (FingerClass c : {FingerClass::kArch, FingerClass::kTentedArch, FingerClass::kLeftLoop,
                        FingerClass::kRightLoop, FingerClass::kWhorl}) {
    const MasterPrint master = generator.Master(11, c);
    // The limits of 25 and 130 are a little wider than the range quoted above, as each class is
    // sampled with a single seed.
    EXPECT_GE(master.minutiae.size(), 25u) << FingerClassName(c);
    EXPECT_LE(master.minutiae.size(), 130u) << FingerClassName(c);
    int endings = 0;
    for (const Minutia& m : master.minutiae) endings += m.type == MinutiaType::kEnding;
    // Endings must be more than none and fewer than all, so every class has to show at least one
    // minutia of another type.
    EXPECT_GT(endings, 0) << FingerClassName(c);
    EXPECT_LT(endings, static_cast<int>(master.minutiae.size())) << FingerClassName(c);
  }
}

TEST(FingerprintGeneratorTest, ImpressionsLookLikeOpticalScans) {
  const MasterPrint master = SmallGenerator().Master(3, FingerClass::kWhorl);
  // The loop below compares image and master at the same x and y, which works only while the
  // default parameters leave the finger where the master has it. A default pose that moved it
  // would mix ridges with valleys.
  const Impression clean = SmallGenerator().Impress(master, ImpressionParams{}, 1).value();
  double ridge_sum = 0;
  double valley_sum = 0;
  double outside_sum = 0;
  int ridges = 0;
  int valleys = 0;
  int outside = 0;
  for (int y = 0; y < kGeneratorHeight; ++y) {
    for (int x = 0; x < kGeneratorWidth; ++x) {
      const double v = clean.image.at(x, y);
      if (!clean.contact.at(x, y)) {
        outside_sum += v;
        ++outside;
      } else if (master.ridges.at(x, y) > 0.6f) {
        ridge_sum += v;
        ++ridges;
      } else if (master.ridges.at(x, y) < -0.6f) {
        valley_sum += v;
        ++valleys;
      }
    }
  }
  // These stop the test before the divisions below, where an empty group would divide by zero, and
  // make each average rest on a fair share of the 73,728 pixels.
  ASSERT_GT(ridges, 1000);
  ASSERT_GT(valleys, 1000);
  ASSERT_GT(outside, 1000);
  EXPECT_LT(ridge_sum / ridges, 80) << "ridges dark";
  EXPECT_GT(valley_sum / valleys, 180) << "valleys light";
  EXPECT_GT(outside_sum / outside, 200) << "background light";
}

TEST(FingerprintGeneratorTest, PressureWidensRidges) {
  const MasterPrint master = SmallGenerator().Master(4, FingerClass::kLeftLoop);
  // Returns the share of contact pixels darker than mid-grey. Master and seed are the same in each
  // call, so only pressure can move the result. Contact cells are summed as 0 or 1; with no
  // contact at all the share would be NaN and the checks below would fail.
  auto dark_share = [&](double pressure) {
    ImpressionParams params;
    params.pressure = pressure;
    const Impression im = SmallGenerator().Impress(master, params, 1).value();
    int dark = 0;
    int contact = 0;
    for (size_t i = 0; i < im.image.cells().size(); ++i) {
      contact += im.contact.cells()[i];
      dark += im.contact.cells()[i] && im.image.cells()[i] < 128;
    }
    return static_cast<double>(dark) / contact;
  };
  const double light = dark_share(-0.4);
  const double normal = dark_share(0.0);
  const double heavy = dark_share(0.4);
  // Neutral pressure must give ridges and valleys nearly equal room, from 0.42 to 0.58. With a
  // normal share of 0.5, light pressure has to fall below 0.4 and heavy pressure rise above 0.6.
  EXPECT_NEAR(normal, 0.5, 0.08);
  EXPECT_LT(light, normal - 0.1);
  EXPECT_GT(heavy, normal + 0.1);
}

TEST(FingerprintGeneratorTest, PartialContactShrinksTheAreaAndDropsMinutiae) {
  const MasterPrint master = SmallGenerator().Master(6, FingerClass::kWhorl);
  ImpressionParams full;
  ImpressionParams partial;
  partial.contact_scale = 0.6;
  partial.contact_offset = {30, 20};
  // Both impressions use the same master and seed, so the contact scale and offset are the only
  // differences.
  const Impression a = SmallGenerator().Impress(master, full, 1).value();
  const Impression b = SmallGenerator().Impress(master, partial, 1).value();
  int area_a = 0;
  int area_b = 0;
  for (size_t i = 0; i < a.contact.cells().size(); ++i) {
    area_a += a.contact.cells()[i];
    area_b += b.contact.cells()[i];
    // With cells of 0 or 1 this fails just where the partial print touches and the full one does
    // not. Comparing areas alone would miss a patch that is smaller but slides outside.
    ASSERT_LE(b.contact.cells()[i], a.contact.cells()[i]) << "partial contact lies inside full";
  }
  EXPECT_LT(area_b, 0.7 * area_a);
  EXPECT_LT(b.minutiae.size(), a.minutiae.size());
  for (const Minutia& m : b.minutiae) {
    // The cast cuts a sub-pixel position down to the pixel that holds it: x = 57.8 is looked up in
    // column 57.
    EXPECT_TRUE(b.contact.at(static_cast<int>(m.x), static_cast<int>(m.y)));
  }
}

}  // namespace
}  // namespace sim::fingerprint
