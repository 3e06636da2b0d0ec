// The voting stage against its definition, pair by pair, and on sets whose
// pairs repeat one shape all over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/match/internal/match_stages.h"
#include "engine/match/match_workspace.h"
#include "engine/match/testing/synthetic_fingers.h"
#include "platform/testing/sanitizer_tree.h"

namespace engine {
namespace {

using internal::Within;

class VotingTest : public ::testing::Test {
 protected:
  VotingTest() { CreateMatchWorkspace(250, 64, 64, 250, 64, 64, settings_, &w_); }

  void Build(const MinutiaSet& probe, const MinutiaSet& gallery) {
    BuildLocalStructure(probe, settings_, false, &w_.distanceHistogram, &w_.probe);
    BuildLocalStructure(gallery, settings_, false, &w_.distanceHistogram, &w_.gallery);
    w_.stride = w_.gallery.count;
    internal::ComputeCandidateWeights(settings_, false, &w_);
  }

  // The votes of every probe x gallery minutia pair, as the table leaves them.
  std::vector<int32_t> Votes() const {
    const size_t n = static_cast<size_t>(w_.probe.count) * w_.gallery.count;
    return {w_.votes.begin(), w_.votes.begin() + static_cast<std::ptrdiff_t>(n)};
  }

  // The voting by its definition, untrimmed: every probe pair within the
  // work limit with every gallery pair of its length (within dt), its
  // relative direction (within at) and its segment turned by at most rt;
  // a gallery pair votes when both minutia pairs are candidates and turn as
  // the segment does (within at). A probe pair agreeing in length and
  // angles with more than kMaxAgreeingPairs gallery pairs votes for none.
  std::vector<int32_t> ReferenceVotes(int dt, int at) const {
    const LocalStructure& P = w_.probe;
    const LocalStructure& G = w_.gallery;
    const int rt = settings_.segmentRotationTolerance;
    const int lg = G.pairCount - 1;
    const int lp = internal::LimitVoteWork(w_, dt, P.pairCount - 1, lg,
                                           internal::VoteWorkBudget(w_, P.pairCount - 1));
    std::vector<int32_t> votes(static_cast<size_t>(P.count) * G.count, 0);
    std::vector<std::pair<int, int>> agreeing;
    for (int e = 0; e <= lp && lg >= 0; ++e) {
      const int d = P.pairDistance[e];
      if (G.pairDistance[lg] < d - dt) break;
      const int i = P.pairCode[e] & 0xFFFF, k = P.pairCode[e] >> 16;
      agreeing.clear();
      bool ambiguous = false;
      // The pair list is sorted by length: its index finds the window.
      const int from = G.pairFirst[std::clamp(d - dt, 0, kPairFirstSize - 1)];
      const int to = G.pairFirst[std::clamp(d + dt + 1, 0, kPairFirstSize - 1)];
      for (int f = from; f < to && !ambiguous; ++f) {
        const int j = G.pairCode[f] & 0xFFFF, l = G.pairCode[f] >> 16;
        const int theta = internal::TurnBetween(G.Segment(j, l), P.Segment(i, k));
        const bool shape = Within(G.Relative(j, l), P.Relative(i, k), at) && Within(theta, 0, rt) &&
                           Within(w_.rotation[w_.Index(i, j)], theta, at) &&
                           Within(w_.rotation[w_.Index(k, l)], theta, at);
        if (!shape) continue;
        agreeing.emplace_back(w_.Index(i, j), w_.Index(k, l));
        ambiguous = static_cast<int>(agreeing.size()) > internal::kMaxAgreeingPairs;
      }
      if (ambiguous) continue;
      for (const auto& [ij, kl] : agreeing) {
        if (w_.weight[ij] == 0 || w_.weight[kl] == 0) continue;
        ++votes[ij];
        ++votes[kl];
      }
    }
    return votes;
  }

  MatcherSettings settings_;
  MatchWorkspace w_;
};

struct Pair {
  MinutiaSet probe, gallery;
  std::string what;
};

// Genuine and impostor pairs of `n` minutiae, stacked corners, lattices of
// each kind of turning and crowded sets of about as many minutiae.
std::vector<Pair> MixedPairs(int n, int seed) {
  std::mt19937 rng(seed);
  std::vector<Pair> pairs;
  const testing::SyntheticFinger finger = testing::MakeFinger(&rng, n);
  MinutiaSet probe = testing::MakeImpression(finger, testing::ImpressionParams{}, &rng);
  MinutiaSet mate = testing::MakeImpression(finger, testing::TypicalImpression(&rng), &rng);
  pairs.push_back({probe, mate, "genuine pair"});
  pairs.push_back({probe, testing::MakeStrangerImpression(&rng, n), "impostor pair"});
  pairs.push_back({testing::MakeStackedSet(4, 20, n / 4, 0),
                   testing::MakeStackedSet(4, 20, n / 4, 25), "stacked corners"});
  for (const int step : {0, 10, 90}) {
    for (const int jitter : {0, 1}) {
      const testing::LatticeParams lattice{
          .minutiae = n, .spacing = 16, .angleStep = step, .jitter = jitter};
      testing::LatticeParams shifted = lattice;
      shifted.offset = 8;
      pairs.push_back(
          {testing::MakeLatticeSet(lattice, &rng), testing::MakeLatticeSet(shifted, &rng),
           "lattice turning " + std::to_string(step) + ", jitter " + std::to_string(jitter)});
    }
  }
  const int extent = n <= 100 ? 120 : 200;
  pairs.push_back({testing::MakeCrowdedSet(&rng, n, extent, 0),
                   testing::MakeCrowdedSet(&rng, n, extent, 0), "crowded sets"});
  return pairs;
}

// Whether a tree checks pair `pair` at turn `turn` of a table. The normal tree checks every pair at
// every turn. A sanitizer tree, where the plain definition costs many times its processor time and
// looks for the same memory faults in every pair, checks every `every`-th pair at each turn, a
// different share at the next turn: every turn still meets a few pairs and every pair a few turns.
bool Checked(size_t pair, size_t turn, size_t every) {
  return !::platform::testing::kSanitizerTree || pair % every == turn % every;
}

TEST_F(VotingTest, VotesAsEveryPairCheckedInTurn) {
  // The voting reads only the pairs whose turns can agree, sector by sector:
  // it must cast exactly the votes of the plain definition, at every angle
  // tolerance (the sector edges, none, all) and segment tolerance.
  const std::vector<Pair> pairs = MixedPairs(130, 130);
  struct Tolerances {
    int at, rt, dt;
  };
  std::vector<Tolerances> cases;
  for (const int rt : {0, 90, 180}) {
    for (const int at : {0, 20, 22, 23, 157, 158, 180, 200}) cases.push_back({at, rt, 7});
  }
  cases.push_back({15, 90, 4});
  cases.push_back({20, 90, 0});
  for (size_t turn = 0; turn < cases.size(); ++turn) {
    const Tolerances& t = cases[turn];
    settings_.segmentRotationTolerance = t.rt;
    for (size_t p = 0; p < pairs.size(); ++p) {
      if (!Checked(p, turn, 5)) continue;
      const Pair& pair = pairs[p];
      SCOPED_TRACE(::testing::Message() << pair.what << ", angle " << t.at << ", segment " << t.rt
                                        << ", length " << t.dt);
      Build(pair.probe, pair.gallery);
      const MatchLimits limits{.angleTolerance = t.at, .distanceTolerance = t.dt};
      internal::VoteAndSeed(settings_, &limits, &w_);
      ASSERT_EQ(Votes(), ReferenceVotes(t.dt, t.at));
    }
  }
  // Sets of the largest size at the default tolerances.
  settings_ = MatcherSettings{};
  const std::vector<Pair> largest = MixedPairs(250, 250);
  for (size_t p = 0; p < largest.size(); ++p) {
    if (!Checked(p, 0, 3)) continue;
    const Pair& pair = largest[p];
    SCOPED_TRACE(pair.what + " of 250");
    Build(pair.probe, pair.gallery);
    const MatchLimits limits{.angleTolerance = settings_.angleTolerance,
                             .distanceTolerance = settings_.distanceTolerance};
    internal::VoteAndSeed(settings_, &limits, &w_);
    ASSERT_EQ(Votes(), ReferenceVotes(settings_.distanceTolerance, settings_.angleTolerance));
  }
}

int64_t VoteSum(const std::vector<int32_t>& votes) {
  return std::accumulate(votes.begin(), votes.end(), int64_t{0});
}

TEST_F(VotingTest, RepeatedPairShapesVoteNoMoreThanAPrintOfTheirSize) {
  // A lattice of minutiae turning alike repeats each pair shape all over:
  // each probe pair agrees with hundreds of gallery pairs, one per place it
  // could lie. The voting must not weigh every one: with the pair lists
  // trimmed as verification trims them, such a lattice pair of 250 minutiae
  // may cast no more votes than a genuine pair of 250 real-like minutiae.
  // (Lattices turning by a step agree with dozens of gallery pairs per
  // probe pair, as a print's pair never does but within what a probe pair
  // may vote with; they still cast two to five times as many votes, and the
  // matcher bench holds their time.)
  std::mt19937 rng(250);
  const testing::SyntheticFinger finger = testing::MakeFinger(&rng, 250);
  Build(testing::MakeImpression(finger, testing::ImpressionParams{}, &rng),
        testing::MakeImpression(finger, testing::TypicalImpression(&rng), &rng));
  internal::VoteAndSeed(settings_, nullptr, &w_);
  const int64_t genuine = VoteSum(Votes());
  ASSERT_GT(genuine, 0);
  for (const int spacing : {16, 24, 32}) {
    for (const int jitter : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "spacing " << spacing << ", jitter " << jitter);
      const testing::LatticeParams probe{.spacing = spacing, .angleStep = 0, .jitter = jitter};
      testing::LatticeParams gallery = probe;
      gallery.offset = spacing / 2;
      gallery.quality = 25;
      Build(testing::MakeLatticeSet(probe, &rng), testing::MakeLatticeSet(gallery, &rng));
      internal::VoteAndSeed(settings_, nullptr, &w_);
      EXPECT_LE(VoteSum(Votes()), genuine) << "genuine pair of 250: " << genuine;
    }
  }
}

}  // namespace
}  // namespace engine
