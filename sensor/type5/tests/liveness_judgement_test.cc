// Fake-finger judgement of the type-5 model: the threshold tables at both ends, the rules of the
// image and frame-set checks, the network score and how the verdicts combine.
#include "sensor/type5/liveness_judgement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "sensor/liveness_net/network_model.h"
#include "sensor/liveness_net/testing/network_model_builder.h"
#include "sensor/type5/frame_geometry.h"
#include "sim/fingerprint/fingerprint_generator.h"

namespace sensor::type5 {
namespace {

using Image = std::vector<uint8_t>;

// Features inside every level's bounds: live at levels 1 to 5.
LivenessFeatures LiveFeatures() {
  // The tests move one feature at a time away from this base, so it has to stay inside the bounds
  // of every table row. Rules on pairs see D - C medians = 20 - 10 = 10 and an angle span of 200 -
  // 20 = 180; changing either member of a pair moves that difference too.
  LivenessFeatures f;
  f.angle_start = 20;
  f.angle_end = 200;
  f.magnitude_start = 8;
  f.magnitude_end = 40;
  f.c_median = 10;
  f.c_95th = 14;  // k = 4
  f.d_median = 20;
  f.d_95th = 50;  // m = 30
  f.gain_ratio = 0.9;
  return f;
}

TEST(FrameSetJudgementTest, LiveFeaturesPassAtEveryLevel) {
  // Levels 0 and 6 have no row of their own among levels 1 to 5, yet must still give an answer for
  // a live set.
  for (int level = 0; level <= 6; ++level)
    EXPECT_EQ(FrameSetFeaturesSayFake(LiveFeatures(), level), 0) << "level " << level;
}

TEST(FrameSetJudgementTest, BoundsAtBothEndsOfTheTable) {
  // Each case changes the live base using the row under test, so one list serves both ends of the
  // table. The lambdas capture nothing, which is what lets them convert to plain function
  // pointers. The NaN case needs care when the rules are edited: NaN compares false with every
  // bound, so a test written only as "below the least or above the most" would let it through as
  // live.
  struct Case {
    const char* why;
    void (*change)(LivenessFeatures&, const FrameSetThresholds&);
    int fake;
  } cases[] = {
      {"gain ratio 0.99 is fake", [](auto& f, auto&) { f.gain_ratio = 0.99; }, 1},
      {"gain ratio at the level's least is live",
       [](auto& f, auto& t) { f.gain_ratio = t.least_gain_ratio; }, 0},
      {"gain ratio just below the least is fake",
       [](auto& f, auto& t) { f.gain_ratio = std::nextafter(t.least_gain_ratio, 0.0); }, 1},
      {"a NaN gain ratio is fake",
       [](auto& f, auto&) { f.gain_ratio = std::numeric_limits<double>::quiet_NaN(); }, 1},
      {"D - C medians at the least is live",
       [](auto& f, auto& t) {
         // The 95th percentile moves along with the median, so m stays 30 and only the rule on the
         // medians can decide. The three cases after this one do the same.
         f.d_median = f.c_median + t.d_minus_c_median_least;
         f.d_95th = f.d_median + 30;
       },
       0},
      {"D - C medians below the least is fake",
       [](auto& f, auto& t) {
         // One below the least: with a least of 4, for example, the median becomes 10 + 4 - 1 =
         // 13.
         f.d_median = f.c_median + t.d_minus_c_median_least - 1;
         f.d_95th = f.d_median + 30;
       },
       1},
      {"D - C medians at the most is live",
       [](auto& f, auto& t) {
         f.d_median = f.c_median + t.d_minus_c_median_most;
         f.d_95th = f.d_median + 30;
       },
       0},
      {"D - C medians above the most is fake",
       [](auto& f, auto& t) {
         f.d_median = f.c_median + t.d_minus_c_median_most + 1;
         f.d_95th = f.d_median + 30;
       },
       1},
      {"magnitude end at the most is live",
       [](auto& f, auto& t) { f.magnitude_end = t.magnitude_end_most; }, 0},
      {"magnitude end above the most is fake",
       [](auto& f, auto& t) { f.magnitude_end = t.magnitude_end_most + 1; }, 1},
      {"angle start at the least is live",
       [](auto& f, auto& t) { f.angle_start = t.angle_start_least; }, 0},
      {"angle start below the least is fake",
       [](auto& f, auto& t) { f.angle_start = t.angle_start_least - 1; }, 1},
      {"angle start above the most is fake",
       [](auto& f, auto& t) { f.angle_start = t.angle_start_most + 1; }, 1},
      {"angle end below the least is fake",
       [](auto& f, auto& t) { f.angle_end = t.angle_end_least - 1; }, 1},
      {"angle end at the most (span allowed) is live",
       [](auto& f, auto& t) {
         // Both angles move: raising the end alone would also widen the span, and the span rule
         // could then decide instead.
         f.angle_end = t.angle_end_most;
         // The span is now exactly the most allowed. The case is live only if this start also lies
         // within its own least and most, so a change to one angle column of the table can break
         // it.
         f.angle_start = t.angle_end_most - t.angle_span_most;
       },
       0},
      {"angle end above the most is fake",
       [](auto& f, auto& t) { f.angle_end = t.angle_end_most + 1; }, 1},
      {"angle span above the most is fake",
       [](auto& f, auto& t) {
         f.angle_end = t.angle_end_most;
         // The start is one lower than in the live case above, which makes the span one too wide
         // while the end stays allowed.
         f.angle_start = t.angle_end_most - t.angle_span_most - 1;
       },
       1},
      {"D spread at the most is live",
       [](auto& f, auto& t) { f.d_95th = f.d_median + t.d_spread_most; }, 0},
      {"D spread above the most is fake",
       [](auto& f, auto& t) { f.d_95th = f.d_median + t.d_spread_most + 1; }, 1},
      {"k = 4 with m 0 is live", [](auto& f, auto&) { f.d_95th = f.d_median; }, 0},
      {"k = 13 is live", [](auto& f, auto&) { f.c_95th = f.c_median + 13; }, 0},
      {"k = 14 is fake", [](auto& f, auto&) { f.c_95th = f.c_median + 14; }, 1},
      {"k below 0 is fake", [](auto& f, auto&) { f.c_95th = f.c_median - 1; }, 1},
      {"k = 1 with m 5 is fake",
       [](auto& f, auto&) {
         // A small k needs a larger m to pass. Here C goes 10 to 11 and D goes 20 to 25, so k = 1
         // with m = 5, one short of the 6 that passes in the next case.
         f.c_95th = f.c_median + 1;
         f.d_95th = f.d_median + 5;
       },
       1},
      {"k = 1 with m 6 is live",
       [](auto& f, auto&) {
         f.c_95th = f.c_median + 1;
         f.d_95th = f.d_median + 6;
       },
       0},
      {"k = 3 with m 4 is fake",
       [](auto& f, auto&) {
         // At k = 3 the least m has dropped to 5, so D at 20 and 24 fails and 20 and 25 passes. At
         // k = 4, tested further up, even m = 0 is live.
         f.c_95th = f.c_median + 3;
         f.d_95th = f.d_median + 4;
       },
       1},
      {"k = 3 with m 5 is live",
       [](auto& f, auto&) {
         f.c_95th = f.c_median + 3;
         f.d_95th = f.d_median + 5;
       },
       0},
  };
  // Only the first and last rows are tried here; the rows between them are covered by the tests
  // that loop over levels 1 to 5.
  for (int level : {1, 5}) {
    const FrameSetThresholds& t = kFrameSetThresholds[level - 1];
    for (const Case& c : cases) {
      // A fresh copy for each case, so that no change carries over into the next.
      LivenessFeatures f = LiveFeatures();
      c.change(f, t);
      EXPECT_EQ(FrameSetFeaturesSayFake(f, level), c.fake) << c.why << " at level " << level;
    }
  }
}

TEST(FrameSetJudgementTest, DefaultBoundsAreLiveWhateverElse) {
  // These four bounds are what identical frames produce, and they outrank the other rules: a gain
  // ratio and a k that would each be fake on their own no longer count.
  LivenessFeatures f;
  f.angle_start = 0;
  f.angle_end = 1020;
  f.magnitude_start = 0;
  f.magnitude_end = 1020;
  f.gain_ratio = 5.0;  // far out of range
  f.c_95th = 100;      // k out of range
  for (int level = 1; level <= 5; ++level) EXPECT_EQ(FrameSetFeaturesSayFake(f, level), 0);
}

TEST(FrameSetJudgementTest, IdenticalFramesAreLiveAtEveryLevel) {
  for (int level = 1; level <= 5; ++level) {
    // The frames are rebuilt for each level because measuring overwrites frames with their
    // differences. Reused frames would no longer be identical from the second level on.
    Image f4(kRawSize, 180), f3 = f4, f2 = f4, f1 = f4;
    EXPECT_EQ(JudgeFrameSetLiveness(f4.data(), f3.data(), f2.data(), f1.data(), kRawWidth,
                                    kRawHeight, 420, level),
              0);
  }
}

TEST(FrameSetJudgementTest, ASetThatCannotBeMeasuredIsFake) {
  Image f(16, 0);
  // The null frame makes the measurement fail, and a failed measurement must count as fake, never
  // as live.
  EXPECT_EQ(JudgeFrameSetLiveness(f.data(), nullptr, f.data(), f.data(), 4, 4, 420, 3), 1);
}

// Measures that pass the image check at levels 1 to 5.
ImageLivenessMeasures LiveMeasures() {
  // The base for the image cases, inside the limits of each rule at levels 1 and 5. Ridges at 100
  // are well between the rejected 19 and 161, quality is above 65, the ring means rise outwards
  // and the far field is light.
  ImageLivenessMeasures m;
  m.extracted = true;
  m.quality = 80;
  m.ridge_mean = 100;
  m.ring_count = {1000, 900, 800, 700, 600, 500};
  m.ring_mean = {110, 120, 130, 140, 150, 160};
  m.ring_bright = {};
  m.near_count = 60'000;
  m.far_count = 1000;
  m.far_mean = 250;
  m.valley_mean = 120;
  m.valley_gradient = 120;
  return m;
}

// Dark ridges (c = 50) with a gradient in the band where the ring rules decide, at levels 1 and
// 5: T1 + (20 - 50) x 9 / 7 = T1 - 38 <= 130 <= T1.
ImageLivenessMeasures DarkRidgeMeasures() {
  ImageLivenessMeasures m = LiveMeasures();
  m.ridge_mean = 50;
  // In integers (20 - 50) x 9 / 7 is -270 / 7 = -38, rounded towards zero. With 130 between T1 -
  // 38 and T1, the gradient reference must be 130 to 168 in both rows tested; a value outside that
  // would let the gradient decide before the rings do.
  m.valley_gradient = 130;
  // Rings 2 and 5 are the pair that is compared: 150 down to 145 is a fall of 5, which is
  // tolerated, while a fall of 11 is fake by itself.
  m.ring_mean[2] = 150;
  m.ring_mean[5] = 145;  // falling by 5: fake only with many bright pixels in ring 3
  return m;
}

TEST(ImageJudgementTest, RulesAtBothEndsOfTheTable) {
  // A case names its base as well as its change, because the ring rules can only be reached from
  // the dark-ridge measures; the other rules start from the live ones.
  struct Case {
    const char* why;
    ImageLivenessMeasures (*base)();
    void (*change)(ImageLivenessMeasures&, const ImageLivenessThresholds&);
    int fake;
  } cases[] = {
      {"the live measures", LiveMeasures, [](auto&, auto&) {}, 0},
      {"no extraction (under 10 minutiae)", LiveMeasures,
       [](auto& m, auto&) { m.extracted = false; }, 1},
      {"ridges too light", LiveMeasures, [](auto& m, auto&) { m.ridge_mean = 161; }, 1},
      {"ridges too dark", LiveMeasures, [](auto& m, auto&) { m.ridge_mean = 19; }, 1},
      {"light ridges with a flat valley", LiveMeasures,
       [](auto& m, auto& t) { m.valley_gradient = t.gradient_reference - 90; }, 1},
      {"light ridges with a valley just steep enough", LiveMeasures,
       [](auto& m, auto& t) { m.valley_gradient = t.gradient_reference - 89; }, 0},
      {"far field at its limit", LiveMeasures,
       [](auto& m, auto& t) { m.far_mean = t.far_field_limit; }, 1},
      {"far field just above its limit", LiveMeasures,
       [](auto& m, auto& t) { m.far_mean = t.far_field_limit + 1; }, 0},
      {"quality 65", LiveMeasures, [](auto& m, auto&) { m.quality = 65; }, 1},
      {"quality 66", LiveMeasures, [](auto& m, auto&) { m.quality = 66; }, 0},
      {"near-ridge count below the least", LiveMeasures,
       [](auto& m, auto& t) { m.near_count = t.least_near_ridge_pixels - 1; }, 1},
      {"near-ridge count at the least", LiveMeasures,
       [](auto& m, auto& t) { m.near_count = t.least_near_ridge_pixels; }, 0},
      {"no near-ridge pixel", LiveMeasures, [](auto& m, auto&) { m.near_count = 0; }, 1},
      {"a large but light far field", LiveMeasures,
       [](auto& m, auto&) {
         // 60000 / 4 = 15000 far pixels instead of 1000. A far field of this size is accepted as
         // long as its mean stays light.
         m.far_count = m.near_count / 4;
         m.far_mean = 250;
       },
       0},
      {"grey valleys with a flat gradient", LiveMeasures,
       [](auto& m, auto&) {
         // Valley mean and gradient change together because the gradient that is too flat depends
         // on how light the valleys are: 103 is fake at a mean of 150, while the base passes with
         // 120 at a mean of 120.
         m.valley_mean = 150;
         m.valley_gradient = 103;
       },
       1},
      {"light valleys with a flat gradient", LiveMeasures,
       [](auto& m, auto&) {
         m.valley_mean = 200;
         m.valley_gradient = 50;
       },
       1},
      {"dark ridges, rings falling a little", DarkRidgeMeasures, [](auto&, auto&) {}, 0},
      {"dark ridges, rings falling a little with a bright ring 3", DarkRidgeMeasures,
       [](auto& m, auto&) { m.ring_bright[3] = 200; }, 1},
      {"dark ridges, bright ring 3 but an empty ring 0", DarkRidgeMeasures,
       [](auto& m, auto&) {
         // The same bright ring as in the case before, which is fake. Only the empty ring 0
         // differs, and it switches this rule off, so the capture is live.
         m.ring_bright[3] = 200;
         m.ring_count[0] = 0;
       },
       0},
      {"dark ridges, rings falling by more than 10", DarkRidgeMeasures,
       [](auto& m, auto&) { m.ring_mean[5] = m.ring_mean[2] - 11; }, 1},
      {"dark ridges below the gradient floor", DarkRidgeMeasures,
       [](auto& m, auto& t) { m.valley_gradient = t.gradient_reference - 39; }, 1},
  };
  for (int level : {1, 5}) {
    const ImageLivenessThresholds& t = kImageLivenessThresholds[level - 1];
    for (const Case& c : cases) {
      // The base is called anew each time, so a case always starts from unchanged measures.
      ImageLivenessMeasures m = c.base();
      c.change(m, t);
      EXPECT_EQ(ImageMeasuresSayFake(m, level), c.fake) << c.why << " at level " << level;
    }
  }
}

TEST(ImageJudgementTest, ImagesWithoutEnoughMinutiaeAreFakeAtEveryLevel) {
  // Three ways to have no usable ridges: all white, all mid-grey, and stripes 4 pixels wide that
  // differ by only 20 grey levels.
  Image blank(kImageSize, 255), grey(kImageSize, 128), stripes(kImageSize);
  for (int y = 0; y < kImageHeight; ++y)
    for (int x = 0; x < kImageWidth; ++x)
      stripes[size_t(y) * kImageWidth + x] = (x / 4) % 2 ? 140 : 120;  // faint, no minutiae
  for (const Image* image : {&blank, &grey, &stripes}) {
    const auto m = MeasureImageLiveness(image->data(), kImageWidth, kImageHeight);
    // Having a value and having extracted are separate: these images can be measured, but too few
    // minutiae are found. ASSERT ends the test here, since reading an empty optional below would
    // be undefined.
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(m->extracted);
    for (int level = 1; level <= 5; ++level)
      EXPECT_EQ(JudgeImageLiveness(image->data(), kImageWidth, kImageHeight, level), 1);
  }
  // A missing image gives the same answer as an unusable one: fake.
  EXPECT_EQ(JudgeImageLiveness(nullptr, kImageWidth, kImageHeight, 1), 1);
}

// A synthetic print as the image check sees it; the verdicts per level are recorded for the
// capture notes (the synthetic prints are not tuned to these thresholds).
TEST(ImageJudgementTest, SyntheticPrintIsMeasured) {
  sim::fingerprint::GeneratorSettings settings;
  // The print is made at the size of the sensor image, because its cells are handed to the
  // measurement with that width and height.
  settings.width = kImageWidth;
  settings.height = kImageHeight;
  auto generator = sim::fingerprint::FingerprintGenerator::Create(settings);
  // Each step is checked before its value is taken, and a failure ends the test, as later steps
  // build on it.
  ASSERT_TRUE(generator.ok());
  const auto master = generator.value().Master(11, std::nullopt);
  sim::fingerprint::Random random(12);
  auto params = generator.value().RandomImpressionParams(master, 0.3, random);
  ASSERT_TRUE(params.ok());
  auto impression = generator.value().Impress(master, params.value(), 13);
  ASSERT_TRUE(impression.ok());
  const Image image = impression.value().image.cells();
  const auto m = MeasureImageLiveness(image.data(), kImageWidth, kImageHeight);
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->extracted);
  // Only properties that hold for a readable print are asserted. The verdicts are recorded and
  // printed but not checked, so a change to the thresholds does not fail this test.
  EXPECT_GT(m->ring_count[0], 0);
  EXPECT_GT(m->near_count, 0);
  EXPECT_LE(m->ridge_mean, m->valley_mean) << "ridges are darker than the valleys beside them";
  // One digit per level, 1 for fake: live at levels 1 and 2 and fake from 3 on would read 00111.
  std::string verdicts;
  for (int level = 1; level <= 5; ++level)
    verdicts += std::to_string(ImageMeasuresSayFake(*m, level));
  RecordProperty("quality", m->quality);
  RecordProperty("near_count", static_cast<int>(m->near_count));
  RecordProperty("far_mean", m->far_mean);
  RecordProperty("verdicts_level_1_to_5", verdicts);
  std::printf(
      "synthetic print: quality %d, ridge mean %d, valley mean %d, gradient %d, near %lld, "
      "far %lld (mean %d); verdicts levels 1..5: %s\n",
      m->quality, m->ridge_mean, m->valley_mean, m->valley_gradient,
      static_cast<long long>(m->near_count), static_cast<long long>(m->far_count), m->far_mean,
      verdicts.c_str());
}

// A one-layer network: a 1 x 1 convolution of weight w, so a black image scores (w + 1) x 50.
liveness_net::NetworkModel OneByOneModel(float weight, int version = 7,
                                         const char* description = "KXT one by one") {
  // The model is built as container bytes and then parsed, so these tests also run the real parser
  // instead of filling in the model by hand.
  liveness_net_testing::ModelRecipe recipe;
  recipe.version = version;
  recipe.description = description;
  liveness_net_testing::LayerRecipe layer;
  layer.kind = 0;
  layer.dims = {1, 1, 1, 1};
  layer.weights = {weight};
  recipe.layers = {layer};
  const auto bytes = liveness_net_testing::BuildContainer(recipe);
  liveness_net::NetworkModel model;
  // EXPECT, since a function that returns a model cannot use ASSERT. After a parse failure the
  // caller still gets a model, and its own checks run on that.
  EXPECT_TRUE(liveness_net::ParseNetworkModelFromMemory(
      bytes.data(), static_cast<int32_t>(bytes.size()), &model));
  return model;
}

TEST(NetworkJudgementTest, ScoresOnAndJustBelowAThreshold) {
  const Image white(kImageSize, 255), black(kImageSize, 0);
  // White: input 0, output 0, no confident value: m = 0, score 50, the level-4 threshold.
  const float on = NetworkScore(OneByOneModel(1.0f), white.data(), kImageWidth, kImageHeight);
  // Exact comparison is fine here and below: 50, -13/128 and 44.921875 are all sums of powers of
  // two that a float holds without rounding.
  EXPECT_EQ(on, 50.0f);
  EXPECT_FALSE(JudgeNetworkScore(on, 4).fake) << "a score on the threshold is live";
  EXPECT_TRUE(JudgeNetworkScore(on, 5).fake);
  // The reported number is the score times ten with the fraction dropped: 50 gives 500, and
  // 44.921875 gives 449 from 449.21875.
  EXPECT_EQ(JudgeNetworkScore(on, 4).reported, 500);
  // Black with weight -13/128: m = -0.1015625, score 44.921875, just below level 3's 45.
  const float below =
      NetworkScore(OneByOneModel(-0.1015625f), black.data(), kImageWidth, kImageHeight);
  EXPECT_EQ(below, 44.921875f);
  EXPECT_TRUE(JudgeNetworkScore(below, 3).fake);
  EXPECT_FALSE(JudgeNetworkScore(below, 2).fake);
  EXPECT_EQ(JudgeNetworkScore(below, 3).reported, 449);
  // The table ends: level 0 takes every score, levels above 5 count as 5.
  EXPECT_FALSE(JudgeNetworkScore(0.0f, 0).fake);
  // Level 9 uses the level-5 threshold of 55. The score on it is live and the next smaller float
  // is fake, so the comparison has to be "below", not "at or below".
  EXPECT_FALSE(JudgeNetworkScore(55.0f, 9).fake);
  EXPECT_TRUE(JudgeNetworkScore(std::nextafter(55.0f, 0.0f), 9).fake);
  // Levels under 0 are treated as level 0, whose threshold of 0 lets a score of 0 pass.
  EXPECT_EQ(NetworkScoreThreshold(-3), 0);
}

TEST(NetworkJudgementTest, OlderModelVersionsScoreZeroAndFakeEveryCapture) {
  const Image black(kImageSize, 0);
  for (int version : {2, 6}) {
    // Only version and description are set, without any layers: the version alone must settle the
    // score at 0.
    liveness_net::NetworkModel model;
    model.version = version;
    // strcpy checks no length, so the text and its terminator, 18 bytes, must fit the description
    // array.
    std::strcpy(model.description.data(), "KXT older network");
    ASSERT_TRUE(NetworkScoreApplies(true, model));
    const float score = NetworkScore(model, black.data(), kImageWidth, kImageHeight);
    EXPECT_EQ(score, 0.0f);
    // The loop starts at 1 because level 0 accepts a score of 0; from level 1 on, 0 is below the
    // threshold and the capture is refused.
    for (int level = 1; level <= 5; ++level)
      EXPECT_EQ(FakeCaptureResult(0, JudgeNetworkScore(score, level)), -221)
          << "version " << version << " level " << level;
  }
}

TEST(NetworkJudgementTest, OnlyAnEnabledModelForThisScannerScores) {
  // Version and weight match the model accepted below, so the description alone causes the
  // refusal.
  liveness_net::NetworkModel model = OneByOneModel(1.0f, 7, "KXO2 other scanner");
  EXPECT_FALSE(NetworkScoreApplies(true, model));
  model = OneByOneModel(1.0f);
  EXPECT_FALSE(NetworkScoreApplies(false, model));
  EXPECT_TRUE(NetworkScoreApplies(true, model));
}

TEST(NetworkJudgementTest, ScoresWithoutAValueFailTheThreshold) {
  // The reported value must be limited before it becomes an int, because converting a float that
  // is out of range or NaN is undefined in C++. The verdict needs its own check for infinity: plus
  // infinity is above any threshold and would pass a simple comparison, while the finite 1e30 is
  // meant to pass.
  struct Case {
    const char* why;
    float score;
    int reported;
    bool fake;
  } cases[] = {
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 0, true},
      {"infinity", std::numeric_limits<float>::infinity(), std::numeric_limits<int>::max(), true},
      {"minus infinity", -std::numeric_limits<float>::infinity(), std::numeric_limits<int>::min(),
       true},
      {"huge but finite", 1e30f, std::numeric_limits<int>::max(), false},
      {"hugely negative", -1e30f, std::numeric_limits<int>::min(), true},
      {"ordinary", 61.27f, 612, false},
  };
  for (const Case& c : cases) {
    // Level 5 is the strictest row, with a threshold of 55, so 61.27 passes and is reported as 612
    // from 612.7.
    const NetworkVerdict v = JudgeNetworkScore(c.score, 5);
    EXPECT_EQ(v.reported, c.reported) << c.why;
    EXPECT_EQ(v.fake, c.fake) << c.why;
  }
  // An evaluation that cannot run (image smaller than the network input) has no score.
  const Image small(100 * 100, 0);
  // NaN is unequal even to itself, so it has to be tested with isnan; EXPECT_EQ could never
  // succeed.
  EXPECT_TRUE(std::isnan(NetworkScore(OneByOneModel(1.0f), small.data(), 100, 100)));
}

// A model file whose network overflows to +inf and then multiplies by 0 gives NaN at every
// output. No output that is a number is no evidence of a live finger: the score is NaN (fake at
// every level), never the 50 of an output that is merely unsure.
TEST(NetworkJudgementTest, AnOutputWithoutANumberScoresNoValue) {
  liveness_net_testing::ModelRecipe recipe;
  recipe.version = 7;
  recipe.description = "KXT overflowing";
  // The order of the weights matters. A black pixel enters as 1 and becomes 1e30, then 1e60, which
  // is beyond the float range of about 3.4e38 and turns into infinity; infinity times 0 is NaN.
  // With the 0 first, each output would be 0 and the score a harmless-looking 50.
  for (const float weight : {1e30f, 1e30f, 0.0f}) {
    liveness_net_testing::LayerRecipe layer;
    layer.kind = 0;
    layer.dims = {1, 1, 1, 1};
    layer.weights = {weight};
    recipe.layers.push_back(layer);
  }
  const auto bytes = liveness_net_testing::BuildContainer(recipe);
  liveness_net::NetworkModel model;
  ASSERT_TRUE(liveness_net::ParseNetworkModelFromMemory(
      bytes.data(), static_cast<int32_t>(bytes.size()), &model));
  const Image black(kImageSize, 0);
  const float score = NetworkScore(model, black.data(), kImageWidth, kImageHeight);
  EXPECT_TRUE(std::isnan(score)) << score;
  for (int level = 1; level <= 5; ++level)
    EXPECT_EQ(FakeCaptureResult(0, JudgeNetworkScore(score, level)), -221) << "level " << level;
}

TEST(VerdictTest, VerdictsCombine) {
  // For image, set and verdict, 1 means fake and 0 live. With a stored set either check can make
  // the capture fake. With a missing set the image decides alone. When no set was asked for, the
  // result is live even if the image check says fake.
  struct Case {
    const char* why;
    int level, image;
    FrameSetOutcome outcome;
    int set;
    int verdict;
  } cases[] = {
      {"level 0 judges nothing", 0, 1, FrameSetOutcome::kStored, 1, 0},
      {"stored set, image fake", 3, 1, FrameSetOutcome::kStored, 0, 1},
      {"stored set, image live, set fake", 3, 0, FrameSetOutcome::kStored, 1, 1},
      {"stored set, both live", 3, 0, FrameSetOutcome::kStored, 0, 0},
      {"set asked for but missing: the image decides (fake)", 3, 1, FrameSetOutcome::kMissing, 0,
       1},
      {"set asked for but missing: the image decides (live)", 3, 0, FrameSetOutcome::kMissing, 0,
       0},
      {"no set asked for", 3, 1, FrameSetOutcome::kNotRequested, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CombineFakeVerdict(c.level, c.image, c.outcome, c.set), c.verdict) << c.why;

  // Either source is enough for -221: the combined verdict or the network score. An empty optional
  // means no network score took part, and then the verdict decides alone.
  EXPECT_EQ(FakeCaptureResult(1, std::nullopt), -221);
  EXPECT_EQ(FakeCaptureResult(0, std::nullopt), 0);
  // 30 fails and 36 passes at level 1, which places that threshold above 30 and no higher than 36.
  EXPECT_EQ(FakeCaptureResult(0, JudgeNetworkScore(30.0f, 1)), -221);
  EXPECT_EQ(FakeCaptureResult(0, JudgeNetworkScore(36.0f, 1)), 0);
}

TEST(VerdictTest, EndOfCaptureJudgement) {
  const Image blank(kImageSize, 255);                  // no minutiae: the image check says fake
  Image f1(kRawSize, 180), f2 = f1, f3 = f1, f4 = f1;  // identical frames: the set says live
  // The set only points into the four vectors, so they must outlive it. Its frames run from f1 to
  // f4, while JudgeFrameSetLiveness takes f4 first.
  MultiExposureSet set{{f1.data(), f2.data(), f3.data(), f4.data()}, kRawWidth, kRawHeight, 420};
  // The image is null with size 0, so level 0 has to return before anything reads it.
  EXPECT_EQ(JudgeCapture(0, nullptr, 0, 0, FrameSetOutcome::kStored, &set), 0)
      << "level 0 judges nothing";
  // The blank image would be fake by itself; the result is 0 because without a requested set the
  // image check has no say.
  EXPECT_EQ(JudgeCapture(3, blank.data(), kImageWidth, kImageHeight, FrameSetOutcome::kNotRequested,
                         nullptr),
            0);
  EXPECT_EQ(
      JudgeCapture(3, blank.data(), kImageWidth, kImageHeight, FrameSetOutcome::kMissing, nullptr),
      1)
      << "a set asked for but never taken leaves the image check to decide";
  EXPECT_EQ(
      JudgeCapture(3, blank.data(), kImageWidth, kImageHeight, FrameSetOutcome::kStored, &set), 1)
      << "the image check vetoes a live set";
  // Judging the set would have replaced frames with differences, so an unchanged f2 shows that it
  // was skipped. This also covers the level 0 call above, which was given the same set.
  EXPECT_EQ(f2, Image(kRawSize, 180)) << "the set is not judged once the image failed";
}

}  // namespace
}  // namespace sensor::type5
