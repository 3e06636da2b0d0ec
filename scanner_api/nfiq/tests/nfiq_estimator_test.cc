// The stand-in end to end: a flat image, a synthetic impression and noisier
// impressions of the same finger, and refused sizes.
#include "scanner_api/nfiq/nfiq_estimator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "scanner_api/nfiq/tests/synthetic_prints.h"

namespace scanner_api::nfiq {
namespace {

// Share of the foreground blocks at level 3 or 4. No foreground gives 0 rather than 0 / 0, whose
// NaN would fail every ordering check.
double GoodShare(const NfiqResult& result) {
  int foreground = 0;
  int good = 0;
  for (const uint8_t level : result.blockMap) {
    foreground += level != 0;
    good += level >= 3;
  }
  return foreground == 0 ? 0.0 : static_cast<double>(good) / foreground;
}

// Averages over background blocks too, so unlike GoodShare it also falls when the foreground
// shrinks.
double MeanLevel(const NfiqResult& result) {
  const int sum = std::accumulate(result.blockMap.begin(), result.blockMap.end(), 0);
  return result.blockMap.empty() ? 0.0 : static_cast<double>(sum) / result.blockMap.size();
}

TEST(NfiqEstimatorTest, FlatImageIsWorstClassWithoutMinutiae) {
  const std::vector<uint8_t> flat(300 * 400, 180);
  const NfiqResult result = RunNfiq(flat.data(), 300, 400);
  EXPECT_EQ(result.status, 0);
  // With no foreground block the class is set directly, without running the network; the status
  // stays 0 because the image was rated, not refused.
  EXPECT_EQ(result.nfiqClass, kWorstClass);
  EXPECT_TRUE(result.reliability.empty());
  EXPECT_EQ(result.mapWidth, 300 / 8);
  EXPECT_EQ(result.mapHeight, 400 / 8);
}

TEST(NfiqEstimatorTest, RefusesSizesOutsideItsRangeWithoutReading) {
  // A one-byte buffer: a read beyond it would show under the sanitizers.
  const uint8_t pixel = 0;
  // Each pair breaks the range in its own way: a zero side, a negative one, one just below the
  // minimum of 32 and one above the maximum of 2048.
  for (const auto& [w, h] : {std::pair{0, 100}, {100, -1}, {31, 400}, {4000, 100}}) {
    const NfiqResult result = RunNfiq(&pixel, w, h);
    EXPECT_EQ(result.status, kImageRefused);
    EXPECT_EQ(result.nfiqClass, kWorstClass);
  }
  // The sizes are valid here, so only the null check can refuse.
  EXPECT_EQ(RunNfiq(nullptr, 300, 400).status, kImageRefused);
}

TEST(NfiqEstimatorTest, SyntheticImpressionRatesWellAndNoisierCopiesWorse) {
  const testing::GrayPrint clean = testing::SyntheticPrint(5, "clean");
  const testing::GrayPrint realistic = testing::SyntheticPrint(5, "realistic");
  const testing::GrayPrint poor = testing::SyntheticPrint(5, "poor");
  const NfiqResult a = RunNfiq(clean.pixels.data(), clean.width, clean.height);
  const NfiqResult b = RunNfiq(realistic.pixels.data(), realistic.width, realistic.height);
  const NfiqResult c = RunNfiq(poor.pixels.data(), poor.width, poor.height);

  EXPECT_GE(GoodShare(a), 0.7);
  EXPECT_GT(a.reliability.size(), 5u);
  EXPECT_LE(a.nfiqClass, 3);
  // Classes are coarse, so a noisier copy may share the clean one's class; the strict checks on
  // the poor copy use the block shares and mean levels instead.
  EXPECT_GE(c.nfiqClass, a.nfiqClass);
  EXPECT_GE(GoodShare(a), GoodShare(b));
  EXPECT_GT(GoodShare(a), GoodShare(c));
  EXPECT_GT(MeanLevel(a), MeanLevel(c));
}

}  // namespace
}  // namespace scanner_api::nfiq
