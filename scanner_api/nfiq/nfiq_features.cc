/*
 * Turns the block map's levels and the minutiae's reliabilities into one feature array that starts
 * at zero, so an empty map or list leaves zeros.
 */
#include "scanner_api/nfiq/nfiq_features.h"

namespace scanner_api::nfiq {

NfiqFeatures ComputeFeatures(const BlockQualityMap& map, const std::vector<double>& reliability) {
  NfiqFeatures f{};
  int per_level[5] = {0, 0, 0, 0, 0};
  for (const uint8_t level : map.levels) ++per_level[level > 4 ? 4 : level];
  const int foreground = per_level[1] + per_level[2] + per_level[3] + per_level[4];
  f[kForegroundBlocks] = foreground;
  f[kMinutiaCount] = static_cast<double>(reliability.size());
  constexpr double kThresholds[5] = {0.5, 0.6, 0.75, 0.8, 0.9};
  for (const double r : reliability) {
    for (int t = 0; t < 5; ++t) {
      // Strict and cumulative: a reliability of 0.8 counts towards 0.5, 0.6 and 0.75 but not
      // towards 0.8.
      if (r > kThresholds[t]) f[kReliableOver050 + t] += 1.0;
    }
  }
  if (foreground > 0) {
    for (int level = 1; level <= 4; ++level) {
      f[kShareLevel1 + level - 1] = static_cast<double>(per_level[level]) / foreground;
    }
  }
  return f;
}

}  // namespace scanner_api::nfiq
