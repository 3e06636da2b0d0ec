// Settings, stage limits and results of the minutia matching core.
#pragma once

#include <array>
#include <cstdint>

namespace engine {

inline constexpr int kMaxMatchMinutiae = 250;
inline constexpr int kMaxMatchScore = 9999;

// Tolerances of the matching core, in the order callers fill them as a list
// of 15 integers (100, 90, 7, 20, 10, 20, 5, 8, 8, 1, 30, 30, 0, 50, 1). The
// reserved fields are carried for those callers but not read by the core.
struct MatcherSettings {
  int32_t reserved0 = 100;
  int32_t segmentRotationTolerance = 90;  // degrees between corresponding segments
  int32_t distanceTolerance = 7;          // pixels; (value + 1)^2 is the pairing radius^2
  int32_t angleTolerance = 20;            // degrees
  int32_t minPairDistance = 10;           // shorter pairs are not listed
  int32_t minSeedDistance = 20;           // least distance of the two seed minutiae
  int32_t minOverlapPercent = 5;
  int32_t typeMismatchWeight = 8;  // candidate weight factor for different types (10 equal)
  int32_t typeMismatchFactor = 8;  // score factor for a seed of different type (10 equal)
  int32_t reserved9 = 1;
  int32_t qualityRampLength = 30;  // quality difference at which a candidate weighs 0
  int32_t reserved11 = 30;
  int32_t reserved12 = 0;
  int32_t neighbourRadius = 50;  // pixels
  int32_t reserved14 = 1;

  bool operator==(const MatcherSettings&) const = default;
};

// Tighter voting-stage limits of the two-stage identification policy.
struct MatchLimits {
  int32_t angleTolerance = 20;
  int32_t distanceTolerance = 7;
  int32_t trimPairs = 0;  // 1: trim the pair lists with the two values below
  int32_t maxPairProduct = 0;
  int32_t minTrimDistance = 0;
};

struct MatchResult {
  int32_t score = 0;
  int32_t rotation = 0;  // degrees
  int32_t shiftX = 0;
  int32_t shiftY = 0;
  // Gallery index paired with each probe minutia, or -1.
  std::array<int32_t, kMaxMatchMinutiae> pairing{};
  int32_t seedA = -1;
  int32_t seedB = -1;
  int32_t overlap = 0;
};

}  // namespace engine
