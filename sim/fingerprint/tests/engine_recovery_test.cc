// The kit's extractor and matcher on synthetic prints: extraction recovers
// the ground-truth minutiae of clean impressions, impressions of one finger
// verify while those of different fingers do not, and the presets' captures
// get worse, as the extractor sees them, from pristine to poor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/core/minutia_set.h"
#include "engine/core/row_image.h"
#include "engine/extract/extract_features.h"
#include "engine/match/match_policy.h"
#include "engine/match/match_workspace.h"
#include "engine/match/minutia_matcher.h"
#include "scanner_api/presets/extraction_presets.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/fingerprint/impression_preset.h"
#include "sim/fingerprint/tests/print_measures.h"
#include "sim/fingerprint/tests/test_angles.h"

namespace sim::fingerprint {
namespace {

using test_angles::kDegree;
// Enough for 6 genuine and 30 impostor pairs in the matching test, which crosses each finger with
// all of them.
constexpr int kFingers = 6;
// The matcher's default security level.
constexpr int kDefaultLevel = 4;
// Extraction variant of file images (grid pipeline), as the evaluation uses.
constexpr int kVariant = 3;

// Owns one extraction's output. The unique_ptr members make it move-only, and so `Finger` too.
// `set` and `info` are filled before extraction runs, so their presence says nothing about
// success; that is what `ok` is for.
struct Extracted {
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  bool ok = false;
};

// Runs one generated image through the kit's extractor. The pixels are copied in order into a
// `RowImage` of the same size because the extractor takes its input through `rows()`. A failure is
// returned in `ok` rather than asserted, so that the preset test can count failures.
Extracted Extract(const GrayImage& image) {
  engine::RowImage rows(image.width(), image.height());
  std::copy(image.cells().begin(), image.cells().end(), rows.data());
  engine::ExtractorContext context;
  // The context gets its defaults before `ExtractFeatures` reads it, and each call starts from a
  // fresh one, so no extraction inherits settings from the one before.
  scanner_api::ApplyExtractionDefaults(scanner_api::kImageExtractionKind, &context);
  Extracted e;
  engine::CreateMinutiaSet(&e.set, &e.info);
  // Only a return value of 1 counts as success; anything else leaves `ok` false.
  e.ok = engine::ExtractFeatures(&context, image.width(), image.height(), rows.rows(), 100,
                                 e.set.get(), e.info.get(), 0, kVariant) == 1;
  return e;
}

// Converts the extractor's minutiae to the generator's type, so that `MatchMinutiae` can compare
// them with the ground truth in the same units.
std::vector<Minutia> AsMinutiae(const engine::MinutiaSet& set) {
  std::vector<Minutia> out;
  for (int i = 0; i < set.count; ++i) {
    // Half a pixel moves an index to the pixel's centre: column 10 becomes 10.5. Angles go from
    // degrees to radians, and a nonzero type means a bifurcation.
    out.push_back({set.x[i] + 0.5, set.y[i] + 0.5, set.angle[i] * kDegree,
                   set.type[i] ? MinutiaType::kBifurcation : MinutiaType::kEnding});
  }
  return out;
}

// Two impressions of the same master with their features. The recovery test compares `clean` with
// its ground truth; the matching test uses the clean features as probe and the typical ones as
// gallery.
struct Finger {
  Impression clean;
  Impression typical;
  Extracted clean_features;
  Extracted typical_features;
};

// Generated and extracted once per test program; read-only afterwards.
const std::vector<Finger>& Fingers() {
  // A function-local static, so the first test to ask pays for generation and extraction and the
  // later ones share the result, whichever test runs first.
  static const std::vector<Finger> fingers = [] {
    GeneratorSettings settings;
    settings.width = 400;
    settings.height = 480;
    const auto generator = FingerprintGenerator::Create(settings).value();
    std::vector<Finger> made;
    for (int f = 0; f < kFingers; ++f) {
      const MasterPrint master = generator.Master(Random::DeriveSeed(2024, f), std::nullopt);
      Finger finger;
      finger.clean = generator.Impress(master, ImpressionParams{}, f).value();
      // Seeded apart from the master, by 7 and f instead of 2024 and f, so each finger's random
      // parameters are repeatable and don't depend on how many numbers earlier fingers drew.
      Random random(Random::DeriveSeed(7, f));
      const auto params = generator.RandomImpressionParams(master, 1.0, random).value();
      finger.typical = generator.Impress(master, params, f).value();
      finger.clean_features = Extract(finger.clean.image);
      finger.typical_features = Extract(finger.typical.image);
      made.push_back(std::move(finger));
    }
    return made;
  }();
  return fingers;
}

// Sums the counts over the fingers before taking the ratios, so a finger with many minutiae weighs
// more than one with few. The limits bind the totals, not each finger.
TEST(EngineRecoveryTest, ExtractionRecoversGroundTruthOfCleanImpressions) {
  testing::MatchCounts total;
  int same_type = 0;
  for (const Finger& finger : Fingers()) {
    ASSERT_TRUE(finger.clean_features.ok);
    const std::vector<Minutia> found = AsMinutiae(*finger.clean_features.set);
    const auto counts =
        testing::MatchMinutiae(finger.clean.minutiae, found, 8.0, 30 * kDegree, false);
    // A second matching that also requires equal types. It is kept out of `total`, so recall and
    // precision judge position and direction alone, and a wrong type shows only in the `same_type`
    // share.
    same_type +=
        testing::MatchMinutiae(finger.clean.minutiae, found, 8.0, 30 * kDegree, true).matched;
    total.matched += counts.matched;
    total.expected += counts.expected;
    total.found += counts.found;
  }
  std::printf("clean impressions: recall %.3f precision %.3f, same type %.3f of matched\n",
              total.Recall(), total.Precision(), static_cast<double>(same_type) / total.matched);
  // Measured with the first extractor: recall 0.88, precision 0.93, types
  // agreeing on 0.93 of the matched minutiae (within 8 pixels and 30 degrees).
  EXPECT_GE(total.Recall(), 0.85);
  EXPECT_GE(total.Precision(), 0.85);
  EXPECT_GE(same_type, 0.85 * total.matched);
}

// Matches the clean impression of each finger against the typical impression of each finger. The
// diagonal holds the genuine pairs, and the rest are impostors. Pairs (i, j) and (j, i) are both
// run because they compare different images.
TEST(EngineRecoveryTest, GenuineImpressionsVerifyAndImpostorsDoNot) {
  engine::MatcherSettings settings;
  // One workspace serves all 36 comparisons and is released after the loops.
  engine::MatchWorkspace workspace;
  engine::CreateMatchWorkspace(engine::kMaxMatchMinutiae, 64, 64, engine::kMaxMatchMinutiae, 64, 64,
                               settings, &workspace);
  const int threshold = engine::ThresholdFor(false, kDefaultLevel);
  // Each extreme starts at the opposite end of the scale, so that the first score of its kind
  // replaces it.
  int lowest_genuine = engine::kMaxMatchScore;
  int highest_impostor = 0;
  const std::vector<Finger>& fingers = Fingers();
  for (size_t i = 0; i < fingers.size(); ++i) {
    for (size_t j = 0; j < fingers.size(); ++j) {
      const Finger& probe = fingers[i];
      const Finger& gallery = fingers[j];
      ASSERT_TRUE(gallery.typical_features.ok);
      engine::MatchResult result;
      const int score =
          engine::MatchMinutiaSets(*probe.clean_features.set, *gallery.typical_features.set,
                                   &workspace, settings, &result, true);
      // A score equal to the threshold verifies, so genuine pairs may reach it exactly while
      // impostors must stay strictly below.
      if (i == j) {
        EXPECT_GE(score, threshold) << "finger " << i << " does not verify";
        lowest_genuine = std::min(lowest_genuine, score);
      } else {
        EXPECT_LT(score, threshold) << "finger " << i << " accepted as " << j;
        highest_impostor = std::max(highest_impostor, score);
      }
    }
  }
  // Measured with the first extractor and matcher: 2892 and 153.
  std::printf("lowest genuine score %d, highest impostor score %d\n", lowest_genuine,
              highest_impostor);
  engine::FreeMatchWorkspace(&workspace);
}

// Mean extraction quality and failures of one preset's impressions.
struct PresetOutcome {
  double quality = 0;
  int failures = 0;
};

// Averages extraction quality and counts failures over 16 impressions. Fingers and seeds are the
// same for each preset, so a difference between two outcomes comes from the preset and not from
// the choice of prints.
PresetOutcome MeasurePreset(ImpressionPreset preset) {
  // 4 fingers by 4 impressions make the 16 that the caller's printout and its `max_failures`
  // limits are written for; a change here must be carried over to both.
  constexpr int kPresetFingers = 4;
  constexpr int kImpressions = 4;
  static const auto generator = [] {
    GeneratorSettings settings;
    settings.width = 400;
    settings.height = 480;
    return FingerprintGenerator::Create(settings).value();
  }();
  // Must stay below `generator`, which its initializer uses. Both are static, so the six calls
  // share one set of masters.
  static const std::vector<MasterPrint> masters = [] {
    std::vector<MasterPrint> made;
    for (int f = 0; f < kPresetFingers; ++f) {
      made.push_back(generator.Master(Random::DeriveSeed(31, f), std::nullopt));
    }
    return made;
  }();
  PresetOutcome outcome;
  int count = 0;
  for (size_t f = 0; f < masters.size(); ++f) {
    for (int i = 0; i < kImpressions; ++i) {
      // Depends on finger and impression only, never on the preset. The same seed drives both the
      // random parameters and the impression itself.
      const uint64_t seed = Random::DeriveSeed(f, i);
      Random random(seed);
      const auto params = generator.RandomImpressionParams(masters[f], 1.0, random, preset).value();
      const Extracted e = Extract(generator.Impress(masters[f], params, seed).value().image);
      // Added even when extraction failed, so a failed capture still enters the mean with whatever
      // quality `info` holds.
      outcome.quality += e.info->quality;
      outcome.failures += !e.ok;
      ++count;
    }
  }
  outcome.quality /= count;
  return outcome;
}

// Checks each preset against its own limits first, then the presets against each other. The second
// step is needed because the ranges overlap: a realistic mean of 94 and a clean mean of 93.5 would
// both pass the table, though the order is reversed.
TEST(EnginePresetTest, CapturesGetWorseFromPristineToPoor) {
  struct Row {
    ImpressionPreset preset;
    // Mean quality (0..100) range and most failures of 16 impressions.
    double min_quality;
    double max_quality;
    int max_failures;
  };
  // Measured when the presets were made: 99.7, 96.2, 90.6, 86.2, 86.9 and
  // 60.3; no failures but 3 for poor.
  const Row rows[] = {
      {ImpressionPreset::kPristine, 97, 100, 0}, {ImpressionPreset::kClean, 93, 100, 0},
      {ImpressionPreset::kRealistic, 84, 95, 2}, {ImpressionPreset::kDry, 78, 93, 3},
      {ImpressionPreset::kWet, 78, 93, 3},       {ImpressionPreset::kPoor, 40, 75, 10},
  };
  std::map<ImpressionPreset, PresetOutcome> seen;
  for (const Row& row : rows) {
    const std::string name(ImpressionPresetName(row.preset));
    const PresetOutcome o = MeasurePreset(row.preset);
    std::printf("%-9s mean quality %5.1f, %d failures of 16\n", name.c_str(), o.quality,
                o.failures);
    EXPECT_GE(o.quality, row.min_quality) << name;
    EXPECT_LE(o.quality, row.max_quality) << name;
    EXPECT_LE(o.failures, row.max_failures) << name;
    seen[row.preset] = o;
  }
  // `seen[p]` inserts a zero outcome for a preset that has no row, so a preset compared below must
  // also be in the table.
  const auto quality = [&](ImpressionPreset p) { return seen[p].quality; };
  const auto failures = [&](ImpressionPreset p) { return seen[p].failures; };
  // The half point of slack lets these two come out nearly equal without failing.
  EXPECT_GE(quality(ImpressionPreset::kPristine), quality(ImpressionPreset::kClean) - 0.5);
  for (ImpressionPreset worse :
       {ImpressionPreset::kRealistic, ImpressionPreset::kDry, ImpressionPreset::kWet}) {
    const std::string name(ImpressionPresetName(worse));
    // With the measured means, clean sets a ceiling of 96.2 - 3 = 93.2 and poor a floor of 60.3 +
    // 10 = 70.3; 90.6, 86.2 and 86.9 lie between. The three are not ranked among themselves, as
    // dry and wet are too close.
    EXPECT_LT(quality(worse), quality(ImpressionPreset::kClean) - 3) << name << " against clean";
    EXPECT_GT(quality(worse), quality(ImpressionPreset::kPoor) + 10) << name << " against poor";
    // Ties are allowed here because clean and the middle presets may all have no failures; only
    // poor against clean must differ strictly.
    EXPECT_GE(failures(worse), failures(ImpressionPreset::kClean)) << name << " against clean";
    EXPECT_LE(failures(worse), failures(ImpressionPreset::kPoor)) << name << " against poor";
  }
  EXPECT_GT(failures(ImpressionPreset::kPoor), failures(ImpressionPreset::kClean));
}

}  // namespace
}  // namespace sim::fingerprint
