/*
 * Matches a probe and a gallery set in two stages: a cheap pass with trimmed pairs scores first,
 * and the untrimmed pass runs when that score reaches a limit. In fast mode the first pass
 * compares central subsets, otherwise the full sets at tighter tolerances. The slot carries the
 * workspace, both subsets and a stale flag between calls, so a run of galleries against one probe
 * can reuse the probe's tables. Cleaning a set and looking up a score threshold are separate steps
 * that the caller invokes.
 */
#include "engine/match/match_policy.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "engine/match/minutia_matcher.h"

namespace engine {
namespace {

// Reach and angle are exclusive limits. The midpoint slack applies to doubled coordinates, so 4
// allows the middle to be 2 units off per axis.
constexpr int kCompanionReach = 16;
constexpr int kCompanionAngle = 10;
constexpr int kMidpointSlack = 4;
constexpr int kCrowdedDistance2 = 100;

constexpr MatchLimits kQuickLimits{.angleTolerance = 20,
                                   .distanceTolerance = 7,
                                   .trimPairs = 1,
                                   .maxPairProduct = 125000,
                                   .minTrimDistance = 70};
constexpr MatchLimits kTightLimits{.angleTolerance = 15,
                                   .distanceTolerance = 4,
                                   .trimPairs = 1,
                                   .maxPairProduct = 125000,
                                   .minTrimDistance = 70};
constexpr MatchLimits kFullLimits{.angleTolerance = 20,
                                  .distanceTolerance = 7,
                                  .trimPairs = 0,
                                  .maxPairProduct = 0,
                                  .minTrimDistance = 0};
// A first-stage score equal to its limit already goes on to the full pass.
constexpr int kQuickPassBelow = 50;
constexpr int kTightPassBelow = 60;

// Takes any angles, negative ones included, and gives 0..180: 350 and 10 differ by 340, which
// becomes 20.
int AngleGap(int a, int b) {
  int d = std::abs(((a % 360) + 360) % 360 - ((b % 360) + 360) % 360);
  return d >= 180 ? 360 - d : d;
}

void MarkOffFinger(const MinutiaSet& set, int n, std::vector<uint8_t>* marked) {
  if (set.blockWidth == 0 || set.blockHeight == 0) return;
  for (int i = 0; i < n; ++i) {
    const int x = set.x[i], y = set.y[i];
    // The sign tests must precede the divisions, since -5 / 16 is 0 and would pass as the first
    // block. The map is read last, once both indices are known to be in range.
    if (x < 0 || y < 0 || x / 16 >= set.blockWidth || y / 16 >= set.blockHeight ||
        x / 16 >= kBlockMapStride || y / 16 >= kBlockMapStride ||
        set.blockMap[y / 16][x / 16] == kBackgroundBlock) {
      (*marked)[i] = 1;
    }
  }
}

// Marks i and two look-alike companions when i lies midway between them.
// Being companions is symmetric, so each pair is tested once; companions
// are rare, so each minutia's list is gathered from the few linked pairs.
void MarkCollinearTriples(const MinutiaSet& set, int n, std::vector<uint8_t>* marked) {
  std::vector<std::pair<int, int>> links;
  for (int i = 0; i < n; ++i) {
    const int xi = set.x[i], yi = set.y[i], ai = set.angle[i];
    for (int j = i + 1; j < n; ++j) {
      if (std::abs(set.x[j] - xi) < kCompanionReach && std::abs(set.y[j] - yi) < kCompanionReach &&
          AngleGap(set.angle[j], ai) < kCompanionAngle) {
        links.emplace_back(i, j);
      }
    }
  }
  // A triple needs two links that share a minutia.
  if (links.size() < 2) return;
  std::vector<int> companions;
  for (int i = 0; i < n; ++i) {
    companions.clear();
    for (const auto& [a, b] : links) {
      if (a == i) companions.push_back(b);
      if (b == i) companions.push_back(a);
    }
    for (size_t a = 0; a < companions.size(); ++a) {
      for (size_t b = a + 1; b < companions.size(); ++b) {
        const int j = companions[a], k = companions[b];
        // The two companions need not be companions of each other. With x at 10, 14 and 20 the
        // middle one gives |28 - 30| = 2, which passes. Marks are not consulted here, so the order
        // of the loop does not change the outcome.
        if (std::abs(2 * set.x[i] - set.x[j] - set.x[k]) <= kMidpointSlack &&
            std::abs(2 * set.y[i] - set.y[j] - set.y[k]) <= kMidpointSlack) {
          (*marked)[i] = (*marked)[j] = (*marked)[k] = 1;
        }
      }
    }
  }
}

// Compacts in place and keeps the order; kept never exceeds i, so no entry is overwritten before
// it is read.
void KeepUnmarked(const std::vector<uint8_t>& marked, MinutiaSet* set) {
  int kept = 0;
  for (size_t i = 0; i < marked.size(); ++i) {
    if (marked[i]) continue;
    set->x[kept] = set->x[i];
    set->y[kept] = set->y[i];
    set->angle[kept] = set->angle[i];
    set->quality[kept] = set->quality[i];
    set->type[kept] = set->type[i];
    ++kept;
  }
  set->count = kept;
}

void EnsureCapacity(MinutiaSet* set, int n) {
  if (set->capacity() < n) InitMinutiaSet(set, n);
}

template <typename MatchFn>
int TwoStage(const MinutiaSet& probe, const MinutiaSet& gallery, const MatcherSettings& settings,
             bool fastMode, const TwoStageSlot& slot, MatchFn match, bool standard) {
  MatchResult result;
  // A reference into the slot, so the new value lasts until the next call. Nothing here notices a
  // changed probe or a switch of fastMode: the caller has to raise the flag for either.
  bool& stale = *slot.probeStale;
  if (fastMode) {
    if (stale) SelectQuickSubset(probe, slot.probeSubset);
    SelectQuickSubset(gallery, slot.gallerySubset);
    const int quick = match(*slot.probeSubset, *slot.gallerySubset, slot.workspace, settings,
                            &result, stale, kQuickLimits);
    // The tables stay those of the probe subset, ready for the next gallery.
    if (quick < kQuickPassBelow) {
      stale = false;
      return quick;
    }
    // The workspace's probe tables now hold the full set, not the subset.
    stale = true;
    return match(probe, gallery, slot.workspace, settings, &result, true, kFullLimits);
  }
  const int first = match(probe, gallery, slot.workspace, settings, &result, stale, kTightLimits);
  stale = false;
  if (first < kTightPassBelow) return first;
  // When standard is false this pass reuses the probe tables of the tight pass. When it is true
  // they are rebuilt, and the flag is left raised so that the next call's first pass rebuilds them
  // again.
  const int full = match(probe, gallery, slot.workspace, settings, &result, standard, kFullLimits);
  stale = standard;
  return full;
}

}  // namespace

int ThresholdFor(bool standard, int securityLevel) {
  // Levels outside 1..7 take the nearest end: 0 reads entry 0, 9 reads entry 6.
  const int index = std::clamp(securityLevel, 1, 7) - 1;
  return standard ? StdThresholds[index] : OwnThresholds[index];
}

// Both marking steps see the whole set, so an off-finger minutia can still complete a triple.
// Removal comes last because the marks are held by original index.
void CleanMinutiaSet(MinutiaSet* set) {
  const int n = std::clamp(set->count, 0, set->capacity());
  std::vector<uint8_t> marked(n, 0);
  MarkOffFinger(*set, n, &marked);
  MarkCollinearTriples(*set, n, &marked);
  KeepUnmarked(marked, set);
}

// Keeps k minutiae, uncrowded ones first, then those nearest the centre of the block map.
void SelectQuickSubset(const MinutiaSet& set, MinutiaSet* subset, int k) {
  const int n = std::clamp(set.count, 0, set.capacity());
  if (n <= k) {
    CopyMinutiaSet(subset, set);
    return;
  }
  // Blocks are 16 units wide, so half the map is 8 per block: 20 blocks put the centre at 160.
  const int cx = 8 * set.blockWidth, cy = 8 * set.blockHeight;
  std::vector<int> crowded(n, 0), measure(n, 0), order(n);
  // Crowding is symmetric: each pair is tested once.
  for (int i = 0; i < n; ++i) {
    const int xi = set.x[i], yi = set.y[i];
    for (int j = i + 1; j < n; ++j) {
      const int dx = set.x[j] - xi, dy = set.y[j] - yi;
      if (dx * dx + dy * dy <= kCrowdedDistance2) crowded[i] = crowded[j] = 1;
    }
    measure[i] = (xi - cx) * (xi - cx) + (yi - cy) * (yi - cy);
  }
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    if (crowded[a] != crowded[b]) return crowded[a] < crowded[b];
    if (measure[a] != measure[b]) return measure[a] < measure[b];
    // The index settles ties, so the unstable sort still gives one definite order.
    return a < b;
  });
  // Flags let the copy below follow the set's own order instead of the ranking.
  std::vector<uint8_t> keep(n, 0);
  for (int r = 0; r < k; ++r) keep[order[r]] = 1;
  EnsureCapacity(subset, k);
  int out = 0, min_x = 1 << 20, min_y = 1 << 20, max_x = -(1 << 20), max_y = -(1 << 20);
  for (int i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    subset->x[out] = set.x[i];
    subset->y[out] = set.y[i];
    subset->angle[out] = set.angle[i];
    subset->quality[out] = set.quality[i];
    subset->type[out] = set.type[i];
    min_x = std::min<int>(min_x, set.x[i]);
    min_y = std::min<int>(min_y, set.y[i]);
    max_x = std::max<int>(max_x, set.x[i]);
    max_y = std::max<int>(max_y, set.y[i]);
    ++out;
  }
  subset->count = out;
  subset->blockWidth = set.blockWidth;
  subset->blockHeight = set.blockHeight;
  // The window covers the kept minutiae plus 8 units, with exclusive ends rounded up: x from 100
  // to 200 gives columns 5 to 12, which span 80..207.
  const int c0 = std::max(0, (min_x - 8) / 16), r0 = std::max(0, (min_y - 8) / 16);
  const int c1 = std::min<int>({(max_x + 23) / 16, set.blockWidth, kBlockMapStride});
  const int r1 = std::min<int>({(max_y + 23) / 16, set.blockHeight, kBlockMapStride});
  // Only the frame is meaningful; blocks beyond it are never read.
  const int width = std::min<int>(set.blockWidth, kBlockMapStride);
  const int height = std::min<int>(set.blockHeight, kBlockMapStride);
  for (int r = 0; r < height; ++r) {
    auto& row = subset->blockMap[r];
    // The subset is reused between calls, so blocks of an earlier set must be cleared before the
    // window is copied in.
    std::fill_n(row.begin(), width, kBackgroundBlock);
    if (r < r0 || r >= r1 || c0 >= c1) continue;
    std::copy(set.blockMap[r].begin() + c0, set.blockMap[r].begin() + c1, row.begin() + c0);
  }
}

int MatchTwoStage(const MinutiaSet& probe, const MinutiaSet& gallery,
                  const MatcherSettings& settings, bool fastMode, const TwoStageSlot& slot) {
  return TwoStage(probe, gallery, settings, fastMode, slot, MatchMinutiaSetsPrematched, false);
}

int MatchStdTwoStage(const MinutiaSet& probe, const MinutiaSet& gallery,
                     const MatcherSettings& settings, bool fastMode, const TwoStageSlot& slot) {
  return TwoStage(probe, gallery, settings, fastMode, slot, MatchStdMinutiaSetsPrematched, true);
}

}  // namespace engine
