/*
 * Tests the matcher first as a whole and then stage by stage. Synthetic impressions go through the
 * scoring entry points to check separation, alignment, reuse of probe tables and unusual input,
 * while small hand-built sets go through single internal stages whose results can be worked out on
 * paper. The later tests count how many gallery pairs the voting visits and hold that count to a
 * bound. One workspace serves the calls of a test, and a later build or score overwrites its
 * tables, so a check has to read them before that.
 */
#include "engine/match/minutia_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/match/internal/match_stages.h"
#include "engine/match/testing/synthetic_fingers.h"

namespace engine {
namespace {

using testing::ImpressionParams;
using testing::MakeFinger;
using testing::MakeImpression;
using testing::MakeStrangerImpression;
using testing::TypicalImpression;

constexpr int kLevel4Threshold = 335;
constexpr int kLevel1Threshold = 70;

// gtest makes a new fixture for each test, so no tables or results pass from one test to the next.
// Within a test they do, and some tests depend on it.
class MinutiaMatcherTest : public ::testing::Test {
 protected:
  MinutiaMatcherTest() { CreateMatchWorkspace(250, 64, 64, 250, 64, 64, settings_, &workspace_); }
  // With rebuild false the matcher takes the probe tables already in the workspace, so a must then
  // be the set they were built from.
  int Score(const MinutiaSet& a, const MinutiaSet& b, bool rebuild = true) {
    return MatchMinutiaSets(a, b, &workspace_, settings_, &result_, rebuild);
  }
  int StdScore(const MinutiaSet& a, const MinutiaSet& b) {
    return MatchStdMinutiaSets(a, b, &workspace_, settings_, &result_, true);
  }
  MatcherSettings settings_;
  MatchWorkspace workspace_;
  MatchResult result_;
};

// Rows are x, y, angle, type and quality. The casts check nothing, so a test can hand the matcher
// coordinates and angles outside their usual ranges. The whole block map gets the value 60, a
// ridge direction of 90 degrees, so two such sets agree wherever their blocks meet without a turn.
MinutiaSet SetOf(const std::vector<std::array<int, 5>>& minutiae, int width = 20, int height = 20) {
  MinutiaSet set;
  InitMinutiaSet(&set, static_cast<int>(minutiae.size()));
  for (size_t i = 0; i < minutiae.size(); ++i) {
    set.x[i] = static_cast<int16_t>(minutiae[i][0]);
    set.y[i] = static_cast<int16_t>(minutiae[i][1]);
    set.angle[i] = static_cast<int16_t>(minutiae[i][2]);
    set.type[i] = static_cast<uint8_t>(minutiae[i][3]);
    set.quality[i] = static_cast<uint8_t>(minutiae[i][4]);
  }
  set.blockWidth = static_cast<uint8_t>(width);
  set.blockHeight = static_cast<uint8_t>(height);
  for (auto& row : set.blockMap) row.fill(60);
  return set;
}

TEST_F(MinutiaMatcherTest, GenuinePairsPassAndImpostorsFail) {
  struct Case {
    ImpressionParams params;
    int min_genuine;
    const char* reason;
  };
  // The parameters are turn, shift in x and y, position jitter, angle jitter, share of minutiae
  // missed and number of spurious ones. The required score falls from 5000 for an identical
  // impression to 3000 for a rigid move, and to the level 4 threshold once noise comes in.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0}, 5000, "identical impression"},
      {{17, 25, -30, 0, 0, 0, 0}, 3000, "rigid turn and shift only"},
      {{-20, -10, 35, 2.5, 8, 0, 0}, kLevel4Threshold, "position and angle jitter"},
      {{5, 0, 0, 1, 4, 0.3, 0}, kLevel4Threshold, "30 % of the minutiae missed"},
      {{-8, 12, 12, 1, 4, 0, 12}, kLevel4Threshold, "12 spurious minutiae"},
      {{22, -35, 20, 2, 6, 0.2, 6}, kLevel4Threshold, "everything at once"},
  };
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      std::mt19937 rng(seed * 7919);
      const auto finger = MakeFinger(&rng, 40);
      const MinutiaSet reference = MakeImpression(finger, ImpressionParams{}, &rng);
      const MinutiaSet genuine = MakeImpression(finger, c.params, &rng);
      const auto other = MakeFinger(&rng, 40);
      // The impostor gets the same distortion settings as the genuine impression, so a low score
      // has to come from the different finger.
      const MinutiaSet impostor = MakeImpression(other, c.params, &rng);
      const int g = Score(reference, genuine);
      EXPECT_GE(g, c.min_genuine) << c.reason << " seed " << seed;
      EXPECT_LE(g, kMaxMatchScore);
      EXPECT_LT(Score(reference, impostor), kLevel1Threshold) << c.reason << " seed " << seed;
    }
  }
}

TEST_F(MinutiaMatcherTest, ManyTypicalPairsSeparate) {
  std::mt19937 rng(2024);
  int genuine_fail = 0, impostor_pass = 0;
  for (int t = 0; t < 60; ++t) {
    const auto finger = MakeFinger(&rng, 30 + t % 30);
    const MinutiaSet a = MakeImpression(finger, ImpressionParams{}, &rng);
    const MinutiaSet b = MakeImpression(finger, TypicalImpression(&rng), &rng);
    const MinutiaSet c = MakeStrangerImpression(&rng, 40);
    genuine_fail += Score(a, b) < kLevel4Threshold;
    impostor_pass += Score(a, c) >= kLevel4Threshold;
  }
  EXPECT_LE(genuine_fail, 2);
  EXPECT_EQ(impostor_pass, 0);
}

TEST_F(MinutiaMatcherTest, ResultDescribesTheAlignment) {
  std::mt19937 rng(5);
  const auto finger = MakeFinger(&rng, 40);
  const MinutiaSet a = MakeImpression(finger, ImpressionParams{}, &rng);
  const MinutiaSet b = MakeImpression(finger, {30, 20, -15, 0, 0, 0, 0}, &rng);
  ASSERT_GT(Score(a, b), kLevel4Threshold);
  EXPECT_TRUE(internal::Within(result_.rotation, 30, 2)) << "rotation " << result_.rotation;
  const internal::Rotation turn(result_.rotation);
  int paired = 0;
  // pairing is indexed by probe minutia and holds the gallery index, or a negative value for none.
  // The turn and shift take the probe onto the gallery, so they are applied to the probe point and
  // the remaining offset is measured.
  for (int k = 0; k < a.count; ++k) {
    const int g = result_.pairing[k];
    if (g < 0) continue;
    ++paired;
    // Every pair lies within the pairing radius once the probe is aligned.
    const int dx = turn.X(a.x[k], a.y[k]) + result_.shiftX - b.x[g];
    const int dy = turn.Y(a.x[k], a.y[k]) + result_.shiftY - b.y[g];
    // 64 is the square of a pairing radius of 8 pixels: an offset of (5, 6) gives 61 and passes,
    // (6, 6) gives 72 and fails.
    EXPECT_LE(dx * dx + dy * dy, 64) << "probe minutia " << k;
  }
  // Without this count a result that paired nothing would get through the loop above unchecked.
  EXPECT_GE(paired, 25);
  EXPECT_GE(result_.seedA, 0);
  EXPECT_GT(result_.overlap, 0);
}

TEST_F(MinutiaMatcherTest, ReusedProbeStructureGivesTheSameScores) {
  std::mt19937 rng(77);
  const auto finger = MakeFinger(&rng, 45);
  const MinutiaSet probe = MakeImpression(finger, ImpressionParams{}, &rng);
  std::vector<MinutiaSet> gallery;
  for (int i = 0; i < 4; ++i)
    gallery.push_back(MakeImpression(finger, TypicalImpression(&rng), &rng));
  gallery.push_back(MakeStrangerImpression(&rng, 40));
  std::vector<int> rebuilt;
  for (const auto& g : gallery) rebuilt.push_back(Score(probe, g, true));
  // Builds the probe tables once more for the loop, which passes false from its first call on. If
  // a match changed the probe side of the workspace, the scores after it would no longer equal
  // those from a fresh build.
  Score(probe, gallery[0], true);
  for (size_t i = 0; i < gallery.size(); ++i) {
    EXPECT_EQ(Score(probe, gallery[i], false), rebuilt[i]) << "gallery " << i;
  }
}

TEST_F(MinutiaMatcherTest, SetsBelowFourMinutiaeScoreZeroAndLeaveTheResult) {
  const MinutiaSet three = SetOf({{40, 40, 10, 0, 5}, {90, 40, 20, 0, 5}, {40, 120, 30, 1, 5}});
  const MinutiaSet four =
      SetOf({{40, 40, 10, 0, 5}, {90, 40, 20, 0, 5}, {40, 120, 30, 1, 5}, {150, 150, 40, 1, 5}});
  // These marks show that the matcher returns before it writes the result. After such a 0 the
  // result still describes an earlier call, so a caller must not read it as the outcome of this
  // one.
  result_.score = 1234;
  result_.pairing[0] = 77;
  EXPECT_EQ(Score(three, four), 0);
  EXPECT_EQ(Score(four, three), 0);
  EXPECT_EQ(result_.score, 1234);
  EXPECT_EQ(result_.pairing[0], 77);
}

TEST_F(MinutiaMatcherTest, CrowdedSetsHaveNoPairsAndScoreZero) {
  // Every pair at 10 pixels or less: the pair lists stay empty.
  const MinutiaSet crowded = SetOf({{100, 100, 0, 0, 5},
                                    {105, 100, 10, 0, 5},
                                    {100, 105, 20, 1, 5},
                                    {105, 105, 30, 1, 5},
                                    {102, 102, 40, 0, 5}});
  EXPECT_EQ(Score(crowded, crowded), 0);
  EXPECT_EQ(workspace_.probe.pairCount, 0);
  // An empty list still has 30000 as its first distance, far longer than the pairs of this set,
  // whose longest is about 7 pixels.
  EXPECT_EQ(workspace_.probe.pairDistance[0], 30000);
}

TEST_F(MinutiaMatcherTest, StandardEntryPointsGiveEvenScores) {
  std::mt19937 rng(99);
  for (int t = 0; t < 8; ++t) {
    const auto finger = MakeFinger(&rng, 35);
    const MinutiaSet a = MakeImpression(finger, ImpressionParams{}, &rng);
    const MinutiaSet b = MakeImpression(finger, TypicalImpression(&rng), &rng);
    const int s = StdScore(a, b);
    EXPECT_TRUE(s % 2 == 0 || s == kMaxMatchScore) << s;
    EXPECT_GE(s, 325) << "standard threshold of level 4";
  }
}

TEST_F(MinutiaMatcherTest, HostileSetsNeverCrash) {
  struct Case {
    std::vector<std::array<int, 5>> minutiae;
    const char* reason;
  };
  const Case cases[] = {
      {{{-50, -50, 0, 0, 0},
        {5000, 30000, 90, 1, 255},
        {0, 0, 720, 7, 128},
        {1023, 1023, -45, 0, 0},
        {1023, 0, 359, 1, 1}},
       "coordinates and angles outside their ranges"},
      {std::vector<std::array<int, 5>>(300, {{500, 500, 10, 0, 0}}), "300 minutiae on one spot"},
  };
  for (const Case& c : cases) {
    // With 64 by 64 blocks the frame is 1024 pixels each way, so 1023 is the last coordinate
    // inside it, while 5000 and -50 lie outside.
    MinutiaSet set = SetOf(c.minutiae, 64, 64);
    set.blockMap[10][10] = 200;  // no direction code
    const int s = Score(set, set);
    EXPECT_GE(s, 0) << c.reason;
    EXPECT_LE(s, kMaxMatchScore) << c.reason;
    EXPECT_GE(StdScore(set, set), 0) << c.reason;
  }
  MinutiaSet lying =
      SetOf({{40, 40, 10, 0, 5}, {90, 40, 20, 0, 5}, {40, 120, 30, 1, 5}, {9, 9, 9, 0, 0}});
  lying.count = 1000;  // more than its arrays hold
  EXPECT_GE(Score(lying, lying), 0);
  // This workspace never went through CreateMatchWorkspace; the matcher has to answer 0 instead of
  // using its tables.
  MatchWorkspace empty;
  EXPECT_EQ(MatchMinutiaSets(lying, lying, &empty, settings_, &result_, true), 0);
}

TEST_F(MinutiaMatcherTest, CandidateWeightsFollowTypeQualityAndRotation) {
  struct Case {
    int probe_angle, gallery_angle, probe_type, gallery_type, probe_quality, gallery_quality;
    int weight;
    const char* reason;
  };
  // The weight starts at 1000 and is cut by type and quality. Different types leave 80 percent, so
  // 800; the quality ramp leaves 97 percent at a difference of 1, so 970, and 4 percent at 29, so
  // 40. The rotation window is 110 degrees either way and wraps: 250 counts as -110 and is in, 249
  // counts as -111 and is out.
  const Case cases[] = {
      {0, 0, 0, 0, 10, 10, 1000, "equal type and quality"},
      {0, 0, 0, 1, 10, 10, 800, "different types"},
      {0, 0, 1, 1, 0, 1, 970, "quality difference 1"},
      {0, 0, 1, 1, 0, 29, 40, "quality difference 29"},
      {0, 0, 1, 1, 0, 30, 0, "quality difference 30"},
      {0, 110, 0, 0, 5, 5, 1000, "rotation 110 is still a candidate"},
      {0, 111, 0, 0, 5, 5, 0, "rotation 111 is not"},
      {0, 249, 0, 0, 5, 5, 0, "rotation 249 is not"},
      {0, 250, 0, 0, 5, 5, 1000, "rotation 250 is"},
  };
  for (const Case& c : cases) {
    MinutiaSet p = SetOf({{40, 40, c.probe_angle, c.probe_type, c.probe_quality}});
    MinutiaSet g = SetOf({{40, 40, c.gallery_angle, c.gallery_type, c.gallery_quality}});
    BuildLocalStructure(p, settings_, false, &workspace_.distanceHistogram, &workspace_.probe);
    BuildLocalStructure(g, settings_, false, &workspace_.distanceHistogram, &workspace_.gallery);
    // The weights compare the tables of both sides, so both must be built before this call. Each
    // set has only minutia 0, which makes entry 0 their pair.
    internal::ComputeCandidateWeights(settings_, false, &workspace_);
    EXPECT_EQ(workspace_.weight[0], c.weight) << c.reason;
    EXPECT_EQ(workspace_.candidateCount[0], c.weight ? 1 : 0) << c.reason;
  }
}

TEST_F(MinutiaMatcherTest, QualityRampSteps) {
  // The checked entries fit 100 - 10 * k / 3 in whole numbers, where k is the quality difference:
  // k = 2 gives 100 - 6 = 94 and k = 29 gives 100 - 96 = 4. The index goes up to 255, the largest
  // difference between two bytes.
  EXPECT_EQ(workspace_.qualityRamp[0], 100);
  EXPECT_EQ(workspace_.qualityRamp[1], 97);
  EXPECT_EQ(workspace_.qualityRamp[2], 94);
  EXPECT_EQ(workspace_.qualityRamp[3], 90);
  EXPECT_EQ(workspace_.qualityRamp[29], 4);
  EXPECT_EQ(workspace_.qualityRamp[30], 0);
  EXPECT_EQ(workspace_.qualityRamp[255], 0);
}

TEST_F(MinutiaMatcherTest, PairTablesAreConsistent) {
  const MinutiaSet set = SetOf({{40, 40, 0, 0, 5}, {100, 40, 90, 0, 5}, {40, 100, 300, 1, 5}});
  BuildLocalStructure(set, settings_, false, &workspace_.distanceHistogram, &workspace_.probe);
  const LocalStructure& s = workspace_.probe;
  EXPECT_EQ(s.Distance(0, 1), 60);
  EXPECT_EQ(s.Segment(0, 1), 0);
  EXPECT_EQ(s.Segment(1, 0), 180);
  EXPECT_EQ(s.Segment(0, 2), 90) << "toward +y";
  // Directions run against the angles of the set: 90 becomes 360 - 90 = 270. Relative(i, j) is the
  // direction of j less that of i, so 270 - 0 one way and 0 - 270 + 360 = 90 the other.
  EXPECT_EQ(s.direction[1], 270);
  EXPECT_EQ(s.Relative(0, 1), 270);
  EXPECT_EQ(s.Relative(1, 0), 90);
  EXPECT_EQ(s.ridge[0], 90) << "block value 60 is 90 degrees";
  ASSERT_EQ(s.pairCount, 3);
  EXPECT_EQ(s.pairDistance[0], 60);
  // The list runs from short to long. Minutiae 1 and 2 are 60 pixels apart both ways, and the root
  // of 7200, about 84.85, is cut to 84.
  EXPECT_EQ(s.pairDistance[2], 84);
  // The higher index sits above the lower 16 bits, which hold the other one. Both pairs here are
  // 60 long, and the one with the smaller code comes first.
  EXPECT_EQ(s.pairCode[0], 1 * 65536 + 0);
  EXPECT_EQ(s.pairCode[1], 2 * 65536 + 0);
  EXPECT_EQ(s.neighbourCount[0], 0);
}

TEST_F(MinutiaMatcherTest, BlockFactorSkipsGalleryRowAndColumnZero) {
  MinutiaSet probe = SetOf({{0, 0, 0, 0, 0}}, 2, 2);
  MinutiaSet gallery = SetOf({{0, 0, 0, 0, 0}}, 2, 2);
  BuildLocalStructure(probe, settings_, false, &workspace_.distanceHistogram, &workspace_.probe);
  BuildLocalStructure(gallery, settings_, false, &workspace_.distanceHistogram,
                      &workspace_.gallery);
  MatchResult identity;
  // Four probe blocks, only (1, 1) lands on a comparable gallery block; it
  // agrees, so s = 1000 * 1 / 1 * 1 / 1; t = 1 * 100 / 4 = 25 -> s * 50 / 100.
  EXPECT_EQ(internal::ApplyBlockDirectionFactor(&workspace_, identity, 1000), 500);
  // Shifted off to the upper left nothing is compared: the score drops to 0.
  identity.shiftX = -16;
  // A shift of 16 pixels is one block, so probe block (1, 1) now lands on gallery block (0, 0),
  // which is left out, and the other three land outside the map.
  identity.shiftY = -16;
  EXPECT_EQ(internal::ApplyBlockDirectionFactor(&workspace_, identity, 1000), 0);
}

// Gallery pairs the voting visits for probe pairs 0..lp, written plainly
// from the window rule: pairs within the distance tolerance of the probe
// pair's length, counted only while the window starts within the first
// lg + 1 gallery pairs.
int64_t PlainVoteWork(const MatchWorkspace& w, int dt, int lp, int lg) {
  int64_t work = 0;
  for (int e = 0; e <= lp; ++e) {
    const int d = w.probe.pairDistance[e];
    int start = 0;
    while (start < w.gallery.pairCount && w.gallery.pairDistance[start] < d - dt) ++start;
    // Probe lengths rise with e, so the window start never moves back, and once it is past lg it
    // stays past it for the longer pairs. Only the start is held to lg; the window itself may run
    // beyond it.
    if (start > lg) break;
    for (int f = start; f < w.gallery.pairCount && w.gallery.pairDistance[f] <= d + dt; ++f) ++work;
  }
  return work;
}

TEST_F(MinutiaMatcherTest, VoteWorkLimitLeavesOutTheLongestProbePairsBeyondTheBudget) {
  std::mt19937 rng(11);
  const testing::SyntheticFinger finger = MakeFinger(&rng, 45);
  struct Case {
    MinutiaSet probe, gallery;
    const char* what;
  };
  // The stacked pair has to stay last, because the checks after the loop read the tables it leaves
  // in the workspace.
  const Case cases[] = {
      {MakeImpression(finger, ImpressionParams{}, &rng),
       MakeImpression(finger, TypicalImpression(&rng), &rng), "a genuine pair"},
      {testing::MakeStackedSet(3, 20, 30, 0), testing::MakeStackedSet(3, 20, 30, 25),
       "minutiae stacked on a triangle's corners"},
  };
  const int dt = settings_.distanceTolerance;
  for (const Case& c : cases) {
    BuildLocalStructure(c.probe, settings_, false, &workspace_.distanceHistogram,
                        &workspace_.probe);
    BuildLocalStructure(c.gallery, settings_, false, &workspace_.distanceHistogram,
                        &workspace_.gallery);
    const int lp = workspace_.probe.pairCount - 1, lg = workspace_.gallery.pairCount - 1;
    ASSERT_GT(lp, 0) << c.what;
    const int64_t whole = PlainVoteWork(workspace_, dt, lp, lg);
    EXPECT_EQ(internal::LimitVoteWork(workspace_, dt, lp, lg, whole), lp) << c.what;
    for (const int64_t budget : {whole - 1, whole / 2, whole / 10, int64_t{0}}) {
      const int kept = internal::LimitVoteWork(workspace_, dt, lp, lg, budget);
      // kept is the index of the last probe pair that fits; should it be -1, the plain count runs
      // no round and gives 0. Stopping here on failure keeps kept + 1 inside the pair list for the
      // check that one more pair would break the budget.
      ASSERT_LT(kept, lp) << c.what << ", budget " << budget;
      EXPECT_LE(PlainVoteWork(workspace_, dt, kept, lg), budget) << c.what;
      EXPECT_GT(PlainVoteWork(workspace_, dt, kept + 1, lg), budget) << c.what;
    }
  }
  // The stacked pair lists the pairs of only a few of each corner's 30
  // minutiae, so its pair lengths no longer fill the windows over and over.
  EXPECT_LE(workspace_.probe.listedCount, 3 * 8);
  EXPECT_LE(workspace_.gallery.listedCount, 3 * 8);
}

TEST_F(MinutiaMatcherTest, VoteBudgetCoversWholeVotingOfPrintsAndOfStackedPairs) {
  // Identification's untrimmed stage votes over every pair, so the budget
  // must hold the whole voting of the largest prints, genuine or not. Stacked
  // pairs list only a few minutiae of each corner, so they fit too: the
  // budget is left for shapes the pair tables do not collapse.
  std::mt19937 rng(21);
  struct Case {
    MinutiaSet probe, gallery;
    const char* what;
  };
  std::vector<Case> cases;
  for (const int n : {60, 110, 130}) {
    const testing::SyntheticFinger finger = MakeFinger(&rng, n);
    MinutiaSet probe = MakeImpression(finger, ImpressionParams{}, &rng);
    MinutiaSet mate = MakeImpression(finger, TypicalImpression(&rng), &rng);
    MinutiaSet stranger = MakeStrangerImpression(&rng, n);
    cases.push_back({probe, mate, "genuine pair"});
    cases.push_back({probe, stranger, "impostor pair"});
  }
  cases.push_back({testing::MakeStackedSet(6, 20, 15, 0), testing::MakeStackedSet(6, 20, 15, 25),
                   "90 minutiae stacked on a hexagon's corners"});
  cases.push_back({testing::MakeStackedSet(3, 20, 40, 0), testing::MakeStackedSet(3, 20, 40, 25),
                   "120 minutiae stacked on a triangle's corners"});
  const int dt = settings_.distanceTolerance;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " of " << c.probe.count);
    BuildLocalStructure(c.probe, settings_, false, &workspace_.distanceHistogram,
                        &workspace_.probe);
    BuildLocalStructure(c.gallery, settings_, false, &workspace_.distanceHistogram,
                        &workspace_.gallery);
    const int lp = workspace_.probe.pairCount - 1, lg = workspace_.gallery.pairCount - 1;
    const int64_t whole = PlainVoteWork(workspace_, dt, lp, lg);
    // A budget no smaller than the whole work leaves the voting uncut, since the limit only drops
    // probe pairs that no longer fit.
    const int64_t budget = internal::VoteWorkBudget(workspace_, lp);
    EXPECT_LE(whole, budget);
  }
}

// Gallery pairs the voting visits over the whole of both pair lists, from
// the distance index the voting itself reads.
int64_t WholeVoteWork(const MatchWorkspace& w, int dt) {
  int64_t work = 0;
  // pairFirst[d] is the index of the first gallery pair at least d long, so two lookups count a
  // window without walking it: with a tolerance of 5 and d = 60, at(66) - at(55) counts lengths 55
  // to 65. The clamp keeps windows that reach past either end of the table inside it.
  const auto at = [&](int d) { return w.gallery.pairFirst[std::clamp(d, 0, kPairFirstSize - 1)]; };
  for (int e = 0; e < w.probe.pairCount; ++e) {
    const int d = w.probe.pairDistance[e];
    work += std::max(0, at(d + dt + 1) - at(d - dt));
  }
  return work;
}

TEST_F(MinutiaMatcherTest, StackedSetsVoteNoMoreThanPrintsOfTheirSize) {
  // Many minutiae on one spot give the same pair geometry again and again;
  // the voting must not pay for each repeat. A stacked pair of about 250
  // minutiae, whatever its shape, may cost at most what a genuine pair of
  // 250 real-like minutiae costs, counted as the gallery pairs its voting
  // visits with neither list trimmed.
  std::mt19937 rng(250);
  const testing::SyntheticFinger finger = MakeFinger(&rng, 250);
  const MinutiaSet probe = MakeImpression(finger, ImpressionParams{}, &rng);
  const MinutiaSet mate = MakeImpression(finger, TypicalImpression(&rng), &rng);
  const int dt = settings_.distanceTolerance;
  BuildLocalStructure(probe, settings_, false, &workspace_.distanceHistogram, &workspace_.probe);
  BuildLocalStructure(mate, settings_, false, &workspace_.distanceHistogram, &workspace_.gallery);
  // The genuine count has to be taken now, as the loop builds the stacked sets into the same two
  // structures.
  const int64_t genuine = WholeVoteWork(workspace_, dt);
  ASSERT_GT(genuine, 0);
  for (const int corners : {2, 3, 4, 6, 8}) {
    for (const int radius : {20, 40}) {
      // Rounded up so that no stacked set has fewer than 250 minutiae: 3 corners get 84 each, 252
      // in all, and 8 corners get 32 each, 256 in all.
      const int per_corner = (250 + corners - 1) / corners;
      SCOPED_TRACE(::testing::Message() << corners << " corners of radius " << radius);
      BuildLocalStructure(testing::MakeStackedSet(corners, radius, per_corner, 0), settings_, false,
                          &workspace_.distanceHistogram, &workspace_.probe);
      BuildLocalStructure(testing::MakeStackedSet(corners, radius, per_corner, 25), settings_,
                          false, &workspace_.distanceHistogram, &workspace_.gallery);
      EXPECT_LE(WholeVoteWork(workspace_, dt), genuine) << "genuine pair of 250: " << genuine;
    }
  }
}

TEST_F(MinutiaMatcherTest, StackedPairsStillScoreWithinRange) {
  // Bounded work must still give a proper result on crafted pairs, and the
  // same one each time.
  for (const int corners : {2, 3, 7}) {
    const MinutiaSet probe = testing::MakeStackedSet(corners, 20, 36, 0);
    const MinutiaSet gallery = testing::MakeStackedSet(corners, 20, 36, 25);
    const int first = Score(probe, gallery);
    EXPECT_GE(first, 0) << corners;
    EXPECT_LE(first, kMaxMatchScore) << corners;
    // The second call finds the workspace as the first left it, so an equal score also shows that
    // no leftover count or vote changes the outcome.
    EXPECT_EQ(Score(probe, gallery), first) << corners;
  }
}

}  // namespace
}  // namespace engine
