/*
 * Runs one comparison of two minutia sets; the four entry points differ only in the format flag
 * and the optional limits they pass to Match. Match builds neighbourhood tables, weighs and votes
 * for pairs, searches for an alignment and then corrects its score. The stages hand their data on
 * through the workspace, so their order is fixed and one workspace serves one match at a time.
 */
#include "engine/match/minutia_matcher.h"

#include <algorithm>

#include "engine/match/internal/match_stages.h"

namespace engine {
namespace {

constexpr int kMinMinutiae = 4;
constexpr int kRefineBelow = 1000;

// Sets the workspace cannot hold (no tables yet) are treated like empty
// sets rather than overrun.
bool Usable(const MinutiaSet& probe, const MinutiaSet& gallery, const MatchWorkspace& w) {
  if (w.weight.empty()) return false;
  // A count beyond the set's capacity is taken as the capacity, and both sets need at least 4
  // minutiae to be matched.
  return std::min(probe.count, probe.capacity()) >= kMinMinutiae &&
         std::min(gallery.count, gallery.capacity()) >= kMinMinutiae;
}

int Match(const MinutiaSet& probe, const MinutiaSet& gallery, MatchWorkspace* w,
          const MatcherSettings& settings, MatchResult* result, bool rebuildProbe,
          const MatchLimits* limits, bool standard) {
  // This exit leaves result as it was, so callers must go by the returned 0 and not by fields from
  // an earlier match.
  if (w == nullptr || result == nullptr || !Usable(probe, gallery, *w)) return 0;
  result->score = 0;
  result->rotation = result->shiftX = result->shiftY = 0;
  result->seedA = result->seedB = -1;
  result->overlap = 0;
  std::fill(result->pairing.begin(), result->pairing.end(), -1);
  // An empty probe table is built even when the caller asks for reuse.
  if (rebuildProbe || w->probe.count == 0) {
    BuildLocalStructure(probe, settings, standard, &w->distanceHistogram, &w->probe);
  }
  BuildLocalStructure(gallery, settings, standard, &w->distanceHistogram, &w->gallery);
  // Set before the stages below, which learn the size of this gallery only through the workspace.
  w->stride = w->gallery.count;
  internal::ComputeCandidateWeights(settings, standard, w);
  internal::VoteAndSeed(settings, limits, w);
  internal::SearchAlignment(settings, w, result);
  int score = result->score;
  if (!standard && score != 0) score = internal::ApplyBlockDirectionFactor(w, *result, score);
  // Scores from 1 to 999 get a second opinion: 800 refined to 500 becomes 650, and a refinement
  // that finds nothing halves the score. Only the averaged score goes back into result.
  if (score >= 1 && score < kRefineBelow) {
    MatchResult second;
    internal::RefineAlignment(settings, *result, w, &second);
    int second_score = second.score;
    if (!standard && second_score != 0) {
      second_score = internal::ApplyBlockDirectionFactor(w, second, second_score);
    }
    score = (score + second_score) / 2;
  }
  // Standard scores are doubled after the averaging, so 650 becomes 1300, and both formats are
  // capped.
  score = standard ? std::min(2 * score, kMaxMatchScore) : std::min(score, kMaxMatchScore);
  result->score = score;
  return score;
}

}  // namespace

int MatchMinutiaSets(const MinutiaSet& probe, const MinutiaSet& gallery, MatchWorkspace* workspace,
                     const MatcherSettings& settings, MatchResult* result, bool rebuildProbe) {
  return Match(probe, gallery, workspace, settings, result, rebuildProbe, nullptr, false);
}

int MatchMinutiaSetsPrematched(const MinutiaSet& probe, const MinutiaSet& gallery,
                               MatchWorkspace* workspace, const MatcherSettings& settings,
                               MatchResult* result, bool rebuildProbe, const MatchLimits& limits) {
  return Match(probe, gallery, workspace, settings, result, rebuildProbe, &limits, false);
}

int MatchStdMinutiaSets(const MinutiaSet& probe, const MinutiaSet& gallery,
                        MatchWorkspace* workspace, const MatcherSettings& settings,
                        MatchResult* result, bool rebuildProbe) {
  return Match(probe, gallery, workspace, settings, result, rebuildProbe, nullptr, true);
}

int MatchStdMinutiaSetsPrematched(const MinutiaSet& probe, const MinutiaSet& gallery,
                                  MatchWorkspace* workspace, const MatcherSettings& settings,
                                  MatchResult* result, bool rebuildProbe,
                                  const MatchLimits& limits) {
  return Match(probe, gallery, workspace, settings, result, rebuildProbe, &limits, true);
}

}  // namespace engine
