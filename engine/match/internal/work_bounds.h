// Every bound on the work of one comparison, in one place. The bounds cut
// only the work crafted templates make (engine/match/README.md says why each
// leaves real scores alone); the reference build lifts all of them, so that
// a change to a bound can be checked against the scores of the unbounded
// matcher (bench/matcher/README.md).
#pragma once

#include <cstdint>

#include "engine/match/match_types.h"

namespace engine::internal {

struct WorkBounds {
  // Most minutiae at one place (closer than the shortest listed pair) whose
  // pairs are listed, each counted against the earlier ones that list pairs
  // (BuildLocalStructure). In the prints of our dev sets a minutia has at
  // most three earlier ones that close. A stacked set lists pairs in
  // proportion to the square of this number, so it stays small.
  int listedPerPlace;
  // Most gallery pairs one probe pair may agree with (in length, relative
  // direction, both turns and segment turn) and still vote. A pair of a
  // print has a shape of its own: on our dev sets a probe pair agrees with
  // at most 23 gallery pairs, in synthetic pairs of 250 minutiae with at
  // most 34. A set whose pairs repeat one shape all over (a lattice, a
  // regular pattern) lets each probe pair agree with hundreds, each a
  // different place, and the voting would weigh every one of them. Such a
  // probe pair is ambiguous: it votes for none, and its windows are read no
  // further.
  int agreeingPairs;
  // Most gallery pairs the voting may visit in one comparison: a share (one
  // over the divisor) of the product of the two pair lists, and never less
  // than a floor. Real prints spread their pair lengths over the print, so
  // each probe pair's window holds a small share of the gallery's pairs: on
  // our dev sets at most 7 % of the product once it exceeds two million
  // (identification's untrimmed stage of 94 and 70 minutiae visits
  // 597 212), under 5 % for synthetic fingers of up to 130 minutiae, and
  // larger shares only for small products, which the floor covers whole.
  // Minutiae stacked at one place, whose pairs would fill the same windows
  // over and over, are already left out of the pair lists, so this share is
  // only a backstop for a pair whose lengths still bunch. The untrimmed
  // stage votes over every pair, so a fixed cap would cut the real
  // comparisons of the largest templates as well.
  int64_t voteWorkFloor;
  int64_t voteWorkShareDivisor;
  // Most alignments (primary and secondary seed) the search may try in one
  // comparison; the best found by then stands. Real pairs find their
  // alignment, or run out of seeds, within a few hundred tries (289 at most
  // on our dev sets); a crafted pair whose seeds all tie would try every
  // primary with every secondary.
  int seedTries;
  // Most work the search may do in one comparison, counted as the minutiae
  // it walks: each primary seed whose candidate lists are built costs the
  // product of the two minutia counts, each try the two counts and the
  // candidates it pairs from. The tries of a crafted pair are dear as well
  // as many (the tries of a real pair mostly end at the overlap tests), so
  // their count alone lets such a pair cost eight real comparisons. The
  // budget grows with the product of the two counts of minutiae whose pairs
  // are listed, which in a print are all of them: the real searches of our
  // dev sets walk at most 84 times it (502 788 for 94 and 66 minutiae),
  // synthetic fingers of up to 130 minutiae 94 times; three times the
  // larger, and a floor for small sets. Minutiae stacked at one place beyond
  // the few listed add nothing, so a stacked set searches as long as a print
  // of as many places would. The best alignment found once the budget is
  // spent stands.
  int64_t searchWorkFloor;
  int64_t searchWorkPerMinutiaPair;
  // Most paired minutiae the refinement may walk in one comparison: each of
  // its tries (an ordered pair of paired minutiae) walks them all, so the
  // work grows with the cube of the pairing. Pairings of up to 46 minutiae
  // are refined in full (the largest of our dev sets holds 20); a crafted
  // pair can pair hundreds.
  int64_t refinementWork;
};

// The matcher's bounds.
inline constexpr WorkBounds kMatcherBounds{.listedPerPlace = 6,
                                           .agreeingPairs = 64,
                                           .voteWorkFloor = 400000,
                                           .voteWorkShareDivisor = 5,
                                           .seedTries = 2000,
                                           .searchWorkFloor = 500000,
                                           .searchWorkPerMinutiaPair = 280,
                                           .refinementWork = 100000};

// The most pairs a set lists: every pair of the largest set.
inline constexpr int kMostListedPairs = kMaxMatchMinutiae * (kMaxMatchMinutiae - 1) / 2;

// Bounds no comparison reaches: every minutia of a set at one place lists
// pairs, a probe pair may agree with every gallery pair, and the counted
// work stays far below the floors and caps.
inline constexpr WorkBounds kReferenceBounds{.listedPerPlace = kMaxMatchMinutiae,
                                             .agreeingPairs = kMostListedPairs,
                                             .voteWorkFloor = INT64_C(1) << 60,
                                             .voteWorkShareDivisor = 5,
                                             .seedTries = 1 << 30,
                                             .searchWorkFloor = INT64_C(1) << 60,
                                             .searchWorkPerMinutiaPair = 280,
                                             .refinementWork = INT64_C(1) << 60};

// The bounds the stages obey: the reference ones in a build configured with
// KIT_MATCH_REFERENCE=ON, never in a build that ships.
#ifdef KIT_MATCH_REFERENCE
inline constexpr WorkBounds kWorkBounds = kReferenceBounds;
#else
inline constexpr WorkBounds kWorkBounds = kMatcherBounds;
#endif

}  // namespace engine::internal
