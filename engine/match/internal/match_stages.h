// Stages of one core match, in the order the entry points run them. Each
// reads and writes the workspace of the match; see minutia_matcher.h.
#pragma once

#include "engine/match/internal/work_bounds.h"
#include "engine/match/match_types.h"
#include "engine/match/match_workspace.h"

namespace engine::internal {

// Most gallery pairs one probe pair may agree with and still vote; a probe
// pair agreeing with more is ambiguous and votes for none (work_bounds.h).
inline constexpr int kMaxAgreeingPairs = kWorkBounds.agreeingPairs;

// Degrees a and b (0..359) differ by at most t on the circle.
inline bool Within(int a, int b, int t) {
  const int d = a > b ? a - b : b - a;
  return d <= t || d >= 360 - t;
}

inline int Mod360(int a) { return ((a % 360) + 360) % 360; }

// Difference a - b of two angles 0..359, brought into 0..359 without a
// division.
inline int TurnBetween(int a, int b) {
  const int d = a - b;
  return d < 0 ? d + 360 : d;
}

// Rotation by a table angle with 1024-scaled integers; >> rounds down.
struct Rotation {
  int c = 1024, s = 0;
  explicit Rotation(int degrees);
  int X(int x, int y) const { return (c * x - s * y + 512) >> 10; }
  int Y(int x, int y) const { return (c * y + s * x + 512) >> 10; }
  // Inverse rotation, taking a gallery offset back into the probe frame.
  int BackX(int u, int v) const { return (u * c + v * s + 512) >> 10; }
  int BackY(int u, int v) const { return (v * c - u * s + 512) >> 10; }
};

// Q = V^2 / O as the scorer computes it without overflow.
int64_t SquareOverOverlap(int64_t v, int64_t overlap);

void ComputeCandidateWeights(const MatcherSettings& settings, bool standard, MatchWorkspace* w);

// The last probe pair (at most lp) up to which the voting visits no more
// than `budget` gallery pairs, with the gallery list trimmed at lg: the
// probe list is sorted by length, so the longest probe pairs are left out,
// as the trimming of the pair lists leaves them out.
int LimitVoteWork(const MatchWorkspace& w, int dt, int lp, int lg, int64_t budget);

// Gallery pairs the voting may visit for probe pairs 0..lp: a share of what
// visiting every gallery pair for each of them would be, never below a floor.
int64_t VoteWorkBudget(const MatchWorkspace& w, int lp);

// limits null: the settings' tolerances and the default trimming.
void VoteAndSeed(const MatcherSettings& settings, const MatchLimits* limits, MatchWorkspace* w);

void SearchAlignment(const MatcherSettings& settings, MatchWorkspace* w, MatchResult* result);

void RefineAlignment(const MatcherSettings& settings, const MatchResult& first, MatchWorkspace* w,
                     MatchResult* second);

int ApplyBlockDirectionFactor(MatchWorkspace* w, const MatchResult& result, int score);

// Squared weight of a pairing (seeds excluded) over the overlap, each pair
// weighed by how many of its neighbours are paired too; the refinement uses
// the one-sided neighbourhood factor capped at 1024 instead of 1200.
int64_t ScorePairing(const MatchWorkspace& w, const MatchResult& result, int seedFactor,
                     int overlap, bool refinement);

}  // namespace engine::internal
