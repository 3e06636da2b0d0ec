/*
 * Turns an NFIQ result into two scores and a failure verdict, dropping fractions along the way.
 * Both scores take their block count from the same bounded helper, so a map shorter than its
 * stated size is not overrun. No state is kept between calls.
 */
#include "scanner_api/quality/quality_formulas.h"

#include <algorithm>
#include <cstdint>

namespace scanner_api {
namespace {

using scanner_api::nfiq::NfiqResult;

// The map's levels, never beyond its stated size nor its storage.
size_t MapBlocks(const NfiqResult& result) {
  if (result.mapWidth <= 0 || result.mapHeight <= 0) return 0;
  const size_t stated = static_cast<size_t>(result.mapWidth) * result.mapHeight;
  return std::min(stated, result.blockMap.size());
}

}  // namespace

int QualityStep(int x, int lo, int hi) {
  // Testing the ends first also keeps lo == hi away from the division, since such an x meets one
  // of the two tests.
  if (x >= hi) return 20;
  if (x <= lo) return 0;
  return (x - lo) * 20 / (hi - lo);
}

int FeatureScore(const NfiqResult& result) {
  const size_t blocks = MapBlocks(result);
  int foreground = 0;
  int good = 0;
  for (size_t i = 0; i < blocks; ++i) {
    const uint8_t level = result.blockMap[i];
    foreground += level != 0;
    good += level >= 3;
  }
  const int minutiae = static_cast<int>(result.reliability.size());
  // The foreground test also guards the division by foreground below.
  if (foreground == 0 || minutiae <= kFewestMinutiae) return 0;
  const int reliable =
      static_cast<int>(std::count_if(result.reliability.begin(), result.reliability.end(),
                                     [](double r) { return r >= kReliableMinutia; }));
  const int g = QualityStep(good * 100 / foreground, 0, 80);
  const int h = QualityStep(reliable, 0, 30);
  const int l = QualityStep(foreground, 0, 600);
  // With g 20, h 20 and l 3 this is 100 * 49 / 100 = 49. At l 0 the second factor is still 40, so
  // a small print keeps part of its score.
  return (3 * g + 2 * h) * (3 * l + 40) / 100;
}

int SegmentationQuality(const NfiqResult& result) {
  const int nfiq_class =
      std::clamp(result.status == 0 ? result.nfiqClass : scanner_api::nfiq::kWorstClass,
                 scanner_api::nfiq::kBestClass, scanner_api::nfiq::kWorstClass);
  int q = (6 - nfiq_class) * 20;
  const size_t blocks = MapBlocks(result);
  if (blocks > kSmallestRatedMap) {
    int64_t sum = 0;
    for (size_t i = 0; i < blocks; ++i) sum += result.blockMap[i];
    // 16 times the mean level: 64 for a map all at the best level.
    const int m = static_cast<int>(static_cast<double>(sum) / (blocks * 0.0625));
    // The deduction stops at 20, which is what the worst class starts with, so q cannot go below
    // 0. A mean level of 3 gives m = 48 and takes 16 off.
    q -= std::clamp(64 - m, 0, 20);
  }
  return q;
}

bool ClassFailed(const NfiqResult& result) {
  return result.status != 0 || static_cast<int>(result.reliability.size()) <= kFewestMinutiae;
}

}  // namespace scanner_api
