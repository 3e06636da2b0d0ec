// The feature score and the segmentation quality on injected NFIQ results.
#include "scanner_api/quality/quality_formulas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace scanner_api {
namespace {

using scanner_api::nfiq::NfiqResult;

// Builds a result whose blocks all have one level. The default 40 minutiae at 0.9 exceed the 30
// reliable ones that give the full step, so they do not limit the feature score. The status keeps
// its default, which the expected values need to be 0.
NfiqResult Uniform(int nfiq_class, int map_width, int map_height, uint8_t level,
                   std::vector<double> reliability = std::vector<double>(40, 0.9)) {
  NfiqResult r;
  r.nfiqClass = nfiq_class;
  r.mapWidth = map_width;
  r.mapHeight = map_height;
  r.blockMap.assign(static_cast<size_t>(map_width) * map_height, level);
  r.reliability = std::move(reliability);
  return r;
}

TEST(QualityStepTest, RampEdges) {
  struct Case {
    int x, lo, hi, expected;
  };
  // The values just under hi show the rounding down: 79 in 0..80 is 1580 / 80 = 19.75, giving 19.
  // The smallest x that earns a point there is 4.
  for (const Case& c :
       {Case{0, 0, 80, 0}, Case{-3, 0, 80, 0}, Case{1, 0, 80, 0}, Case{4, 0, 80, 1},
        Case{40, 0, 80, 10}, Case{79, 0, 80, 19}, Case{80, 0, 80, 20}, Case{500, 0, 80, 20},
        Case{599, 0, 600, 19}, Case{29, 0, 30, 19}, Case{30, 0, 30, 20}}) {
    EXPECT_EQ(QualityStep(c.x, c.lo, c.hi), c.expected) << c.x << " in " << c.lo << ".." << c.hi;
  }
}

TEST(SegmentationQualityTest, ClassLoweredByMeanLevel) {
  struct Case {
    int nfiq_class, width, height;
    uint8_t level;
    int expected;
  };
  // For class 5 at level 0 the base is 20 and the deduction is held at 20, so the result lands
  // exactly on 0.
  for (const Case& c : {
           Case{3, 10, 10, 4, 60},  // m = 64: nothing off
           Case{3, 10, 10, 2, 40},  // m = 32: d limited to 20
           Case{3, 10, 10, 3, 44},  // m = 48: d = 16
           Case{1, 10, 10, 4, 100}, Case{5, 10, 10, 0, 0},
           Case{2, 4, 4, 0, 80},   // 16 blocks: the map does not count
           Case{2, 17, 1, 0, 60},  // 17 blocks: it does
       }) {
    EXPECT_EQ(SegmentationQuality(Uniform(c.nfiq_class, c.width, c.height, c.level)), c.expected)
        << "class " << c.nfiq_class << " level " << int{c.level} << " " << c.width << "x"
        << c.height;
  }
}

// Class 1 would give 100 here. The non-zero status replaces it with class 5, base 20, and the
// level 4 map takes nothing off.
TEST(SegmentationQualityTest, FailedRunCountsAsWorstClass) {
  NfiqResult r = Uniform(1, 10, 10, 4);
  r.status = -2;
  EXPECT_EQ(SegmentationQuality(r), 20);
}

// The map states 10000 blocks but stores 20, still enough to be rated. The mean must be taken over
// those 20: 80 / (20 * 0.0625) = 64, nothing off. Dividing by the stated size would give m = 0 and
// a result of 40.
TEST(SegmentationQualityTest, MapShorterThanItsSizeIsReadOnlyAsFarAsItGoes) {
  NfiqResult r = Uniform(3, 100, 100, 4);
  r.blockMap.resize(20);
  EXPECT_EQ(SegmentationQuality(r), 60);
}

TEST(FeatureScoreTest, InjectedResults) {
  struct Case {
    const char* name;
    NfiqResult result;
    int expected;
  };
  // Six minutiae give h = 6 * 20 / 30 = 4, so (60 + 8) * 100 / 100 = 68. With 599 blocks l is 19,
  // so 100 * 97 / 100 = 97. At level 2 no block is good: g is 0 and only h's 40 remains.
  const std::vector<Case> cases = {
      {"all good, large, 40 reliable", Uniform(1, 30, 30, 4), 100},
      {"5 minutiae", Uniform(1, 30, 30, 4, std::vector<double>(5, 1.0)), 0},
      {"6 minutiae", Uniform(1, 30, 30, 4, std::vector<double>(6, 1.0)), 68},
      {"no foreground", Uniform(1, 30, 30, 0), 0},
      {"reliability just under 0.2", Uniform(1, 30, 30, 4, std::vector<double>(40, 0.19)), 60},
      {"reliability exactly 0.2", Uniform(1, 30, 30, 4, std::vector<double>(40, 0.2)), 100},
      {"600 blocks", Uniform(1, 600, 1, 4), 100},
      {"599 blocks", Uniform(1, 599, 1, 4), 97},
      {"all level 2", Uniform(1, 30, 30, 2), 40},
  };
  for (const Case& c : cases) EXPECT_EQ(FeatureScore(c.result), c.expected) << c.name;
}

TEST(FeatureScoreTest, GoodShareRampsToEightyPercent) {
  // 100 foreground blocks: 80 good gives the full step, 40 half of it.
  NfiqResult r = Uniform(1, 10, 10, 1);
  for (int i = 0; i < 80; ++i) r.blockMap[i] = 3;
  // g 20, h 20, l = 100 * 20 / 600 = 3: (60 + 40) * 49 / 100.
  EXPECT_EQ(FeatureScore(r), 49);
  // Level 2 still counts as foreground but not as good, so the share falls to 40 of 100 while l
  // stays 3.
  for (int i = 40; i < 80; ++i) r.blockMap[i] = 2;
  // g 10: (30 + 40) * 49 / 100.
  EXPECT_EQ(FeatureScore(r), 34);
}

TEST(ClassFailedTest, ErrorsAndFewMinutiae) {
  // Six minutiae of reliability 0.0 pass, because ClassFailed counts minutiae without looking at
  // their reliability.
  EXPECT_FALSE(ClassFailed(Uniform(2, 4, 4, 4, std::vector<double>(6, 0.0))));
  EXPECT_TRUE(ClassFailed(Uniform(2, 4, 4, 4, std::vector<double>(5, 1.0))));
  NfiqResult r = Uniform(2, 4, 4, 4);
  // The 40 default minutiae are enough, so only the status can make this one fail.
  r.status = -1;
  EXPECT_TRUE(ClassFailed(r));
}

}  // namespace
}  // namespace scanner_api
