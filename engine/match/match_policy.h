// What the matcher API adds around the matching core: decision thresholds
// per security level, the clean-up of suspicious minutiae, the quick
// 18-minutia subset and the two-stage policy that rejects most non-matching
// identification candidates with a cheap first stage.
#pragma once

#include <array>

#include "engine/core/minutia_set.h"
#include "engine/match/match_types.h"
#include "engine/match/match_workspace.h"

namespace engine {

// Score thresholds by security level 1..7 (index level - 1); a score at or
// above the threshold matches.
inline constexpr std::array<int, 7> OwnThresholds = {70, 125, 210, 335, 485, 645, 740};
inline constexpr std::array<int, 7> StdThresholds = {70, 125, 215, 325, 455, 605, 830};

// Threshold for a level, which is limited to 1..7 first.
int ThresholdFor(bool standard, int securityLevel);

inline constexpr int kQuickSubsetSize = 18;

// Removes minutiae off the finger (outside the block frame or on background
// blocks) and collinear triples of look-alike minutiae; the others keep their
// order.
void CleanMinutiaSet(MinutiaSet* set);

// Keeps the k uncrowded minutiae nearest the frame's centre, in set order,
// with a block map reduced to the box around them.
void SelectQuickSubset(const MinutiaSet& set, MinutiaSet* subset, int k = kQuickSubsetSize);

// The sets and workspace one thread of an identification matches with.
struct TwoStageSlot {
  MatchWorkspace* workspace = nullptr;
  MinutiaSet* probeSubset = nullptr;
  MinutiaSet* gallerySubset = nullptr;
  // True when the workspace's probe tables and the probe subset must be
  // rebuilt before the next match; updated by each call.
  bool* probeStale = nullptr;
};

int MatchTwoStage(const MinutiaSet& probe, const MinutiaSet& gallery,
                  const MatcherSettings& settings, bool fastMode, const TwoStageSlot& slot);
int MatchStdTwoStage(const MinutiaSet& probe, const MinutiaSet& gallery,
                     const MatcherSettings& settings, bool fastMode, const TwoStageSlot& slot);

}  // namespace engine
