// The bounds on one comparison's work against what crafted sets demand of
// them, and the reference bounds against the most any comparison can demand.
#include "engine/match/internal/work_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/match/internal/match_stages.h"
#include "engine/match/match_workspace.h"
#include "engine/match/testing/synthetic_fingers.h"

namespace engine {
namespace {

using internal::kMatcherBounds;
using internal::kReferenceBounds;
using internal::Within;

constexpr int64_t kMost = kMaxMatchMinutiae;

class WorkBoundsTest : public ::testing::Test {
 protected:
  WorkBoundsTest() { CreateMatchWorkspace(250, 64, 64, 250, 64, 64, settings_, &w_); }

  void Build(const MinutiaSet& probe, const MinutiaSet& gallery) {
    BuildLocalStructure(probe, settings_, false, &w_.distanceHistogram, &w_.probe);
    BuildLocalStructure(gallery, settings_, false, &w_.distanceHistogram, &w_.gallery);
  }

  // Most minutiae of the set at one place: a minutia and the earlier ones
  // closer than the shortest listed pair.
  int MostAtOnePlace(const MinutiaSet& set) const {
    int most = 0;
    for (int i = 0; i < set.count; ++i) {
      int near = 1;
      for (int j = 0; j < i; ++j) {
        const int dx = set.x[i] - set.x[j], dy = set.y[i] - set.y[j];
        near += dx * dx + dy * dy <= settings_.minPairDistance * settings_.minPairDistance;
      }
      most = std::max(most, near);
    }
    return most;
  }

  // Most gallery pairs one listed probe pair agrees with in length,
  // relative direction, segment turn and both minutia turns.
  int MostAgreeingPairs() const {
    const LocalStructure& P = w_.probe;
    const LocalStructure& G = w_.gallery;
    const int dt = settings_.distanceTolerance, at = settings_.angleTolerance;
    const int rt = settings_.segmentRotationTolerance;
    int most = 0;
    for (int e = 0; e < P.pairCount; ++e) {
      const int d = P.pairDistance[e];
      // The pair list is sorted by length: its index finds the window.
      const int from = G.pairFirst[std::clamp(d - dt, 0, kPairFirstSize - 1)];
      const int to = G.pairFirst[std::clamp(d + dt + 1, 0, kPairFirstSize - 1)];
      int agreeing = 0;
      for (int f = from; f < to; ++f) {
        agreeing += Within(G.pairRelative[f], P.pairRelative[e], at) &&
                    Within(internal::TurnBetween(G.pairSegment[f], P.pairSegment[e]), 0, rt) &&
                    Within(G.pairStartTurn[f], P.pairStartTurn[e], at) &&
                    Within(G.pairEndTurn[f], P.pairEndTurn[e], at);
      }
      most = std::max(most, agreeing);
    }
    return most;
  }

  MatcherSettings settings_;
  MatchWorkspace w_;
};

TEST_F(WorkBoundsTest, CraftedSetsReachTheMatcherBoundsAndNotTheReference) {
  // A set stacked on two corners puts 125 minutiae at one place; a lattice
  // of minutiae turning alike repeats one pair shape all over. Each demands
  // more than the matcher's bound allows and no more than the reference
  // build's, which therefore gives these sets the unbounded result.
  const MinutiaSet stacked = testing::MakeStackedSet(2, 20, 125, 0);
  EXPECT_GT(MostAtOnePlace(stacked), kMatcherBounds.listedPerPlace);
  EXPECT_LE(MostAtOnePlace(stacked), kReferenceBounds.listedPerPlace);

  // The reference build lists the pairs of every minutia: the listing counts
  // each minutia against at most all earlier ones.
  Build(stacked, stacked);
  EXPECT_EQ(w_.probe.listedCount, internal::kWorkBounds.listedPerPlace >= kMaxMatchMinutiae
                                      ? stacked.count
                                      : 2 * kMatcherBounds.listedPerPlace);

  const testing::LatticeParams lattice{.spacing = 16, .angleStep = 0};
  testing::LatticeParams shifted = lattice;
  shifted.offset = 8;
  Build(testing::MakeLatticeSet(lattice, nullptr), testing::MakeLatticeSet(shifted, nullptr));
  const int agreeing = MostAgreeingPairs();
  EXPECT_GT(agreeing, kMatcherBounds.agreeingPairs);
  EXPECT_LE(agreeing, kReferenceBounds.agreeingPairs);
}

TEST(WorkBoundsTableTest, ReferenceBoundsExceedTheMostAnyComparisonDemands) {
  // What two sets of the largest size can demand of each bound at most,
  // counted as the stages count it: every minutia at one place, a probe
  // pair agreeing with every gallery pair, every probe pair reading every
  // gallery pair, every seed tried with every seed, each primary building
  // its candidate lists and each try walking both sets and a candidate per
  // minutia pair, and every paired minutia walked by every ordered pair.
  // The reference bounds must lift them all; the matcher's must bound them.
  const int64_t pairs = internal::kMostListedPairs;
  const int64_t listed_pairs_product = kMost * kMost;
  struct Row {
    std::string bound;
    int64_t matcher, reference, most;
  };
  const std::array rows = {
      Row{"minutiae listing pairs at one place", kMatcherBounds.listedPerPlace,
          kReferenceBounds.listedPerPlace, kMost},
      Row{"gallery pairs a probe pair agrees with", kMatcherBounds.agreeingPairs,
          kReferenceBounds.agreeingPairs, pairs},
      Row{"gallery pairs the voting visits",
          std::max(kMatcherBounds.voteWorkFloor,
                   pairs * pairs / kMatcherBounds.voteWorkShareDivisor),
          std::max(kReferenceBounds.voteWorkFloor,
                   pairs * pairs / kReferenceBounds.voteWorkShareDivisor),
          pairs * pairs},
      Row{"seed tries", kMatcherBounds.seedTries, kReferenceBounds.seedTries, kMost * kMost},
      Row{"minutiae the seed search walks",
          std::max(kMatcherBounds.searchWorkFloor,
                   kMatcherBounds.searchWorkPerMinutiaPair * listed_pairs_product),
          std::max(kReferenceBounds.searchWorkFloor,
                   kReferenceBounds.searchWorkPerMinutiaPair * listed_pairs_product),
          kMost * kMost * kMost + kMost * kMost * (2 * kMost + kMost * kMost)},
      Row{"paired minutiae the refinement walks", kMatcherBounds.refinementWork,
          kReferenceBounds.refinementWork, kMost * kMost * kMost},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bound);
    EXPECT_LT(row.matcher, row.most);
    EXPECT_GE(row.reference, row.most);
  }
}

}  // namespace
}  // namespace engine
