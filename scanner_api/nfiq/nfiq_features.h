// The eleven image features of the NFIQ 1 design (as published in NISTIR
// 7151): the foreground size, the number of minutiae, the numbers of
// minutiae reliable beyond 0.5, 0.6, 0.75, 0.8 and 0.9, and the shares of
// the foreground in quality levels 1, 2, 3 and 4. Our own computation of
// them, from our block map and our minutiae.
#pragma once

#include <array>
#include <vector>

#include "scanner_api/nfiq/block_quality_map.h"

namespace scanner_api::nfiq {

inline constexpr int kFeatureCount = 11;
using NfiqFeatures = std::array<double, kFeatureCount>;

// Index of each feature in NfiqFeatures.
enum FeatureIndex {
  kForegroundBlocks = 0,
  kMinutiaCount,
  kReliableOver050,
  kReliableOver060,
  kReliableOver075,
  kReliableOver080,
  kReliableOver090,
  kShareLevel1,
  kShareLevel2,
  kShareLevel3,
  kShareLevel4,
};

NfiqFeatures ComputeFeatures(const BlockQualityMap& map, const std::vector<double>& reliability);

}  // namespace scanner_api::nfiq
