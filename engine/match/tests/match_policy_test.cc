/*
 * Checks the steps the identification policy puts around the matcher: cleaning a set, choosing the
 * quick subset, looking up a threshold and scoring in two stages. The set tests build small sets
 * by hand and give each minutia its own index as quality, so the survivors can be named after a
 * step has dropped some. The last test scores synthetic impressions in a fixed order on one slot,
 * because a call leaves behind probe tables and a stale flag that the next one starts from.
 */
#include "engine/match/match_policy.h"

#include <gtest/gtest.h>

#include "engine/match/testing/synthetic_fingers.h"

namespace engine {
namespace {

// Rows are x, y and angle; width and height count blocks of 16 pixels, so the default frame is 320
// by 320 pixels. The quality byte holds the row index, which stays distinct for up to 256 rows.
MinutiaSet PolicySetOf(const std::vector<std::array<int, 3>>& xya, int width = 20,
                       int height = 20) {
  MinutiaSet set;
  InitMinutiaSet(&set, static_cast<int>(xya.size()));
  for (size_t i = 0; i < xya.size(); ++i) {
    set.x[i] = static_cast<int16_t>(xya[i][0]);
    set.y[i] = static_cast<int16_t>(xya[i][1]);
    set.angle[i] = static_cast<int16_t>(xya[i][2]);
    set.quality[i] = static_cast<uint8_t>(i);
  }
  set.blockWidth = static_cast<uint8_t>(width);
  set.blockHeight = static_cast<uint8_t>(height);
  for (auto& row : set.blockMap) row.fill(30);
  return set;
}

std::vector<int> Survivors(const MinutiaSet& set) {
  std::vector<int> out;
  for (int i = 0; i < set.count; ++i) out.push_back(set.quality[i]);  // original index
  return out;
}

TEST(CleanMinutiaSetTest, RemovesOffFingerMinutiaeAndCollinearTriples) {
  struct Case {
    std::vector<std::array<int, 3>> minutiae;
    std::vector<int> kept;
    const char* reason;
  };
  // The middle point is compared doubled: outer y values of 100 and 100 add up to 200, so y 103
  // gives 206 and misses by 6, while y 102 gives 204 and is just within 4. In the last case x 330
  // and y 320 both lie beyond the last pixel, 319.
  const Case cases[] = {
      {{{100, 100, 10}, {108, 100, 12}, {116, 100, 14}, {200, 200, 90}},
       {3},
       "the middle of three look-alikes takes its companions with it"},
      {{{100, 100, 10}, {108, 100, 40}, {116, 100, 14}, {200, 200, 90}},
       {0, 1, 2, 3},
       "a companion angle 30 degrees off breaks the triple"},
      {{{100, 100, 355}, {108, 100, 3}, {116, 100, 1}}, {}, "angles wrap at 360"},
      {{{100, 100, 10}, {108, 103, 12}, {116, 100, 14}}, {0, 1, 2}, "middle 3 px off the line"},
      {{{100, 100, 10}, {108, 102, 12}, {116, 100, 14}}, {}, "middle 2 px off: within 4 of 2y"},
      {{{100, 100, 10}, {330, 10, 0}, {-4, 50, 0}, {50, 320, 0}},
       {0},
       "outside the frame or negative"},
  };
  for (const Case& c : cases) {
    MinutiaSet set = PolicySetOf(c.minutiae);
    CleanMinutiaSet(&set);
    EXPECT_EQ(Survivors(set), c.kept) << c.reason;
  }
}

TEST(CleanMinutiaSetTest, BackgroundBlocksAndMaplessSets) {
  MinutiaSet set = PolicySetOf({{20, 20, 0}, {40, 40, 0}});
  // Block (2, 2) covers pixels 32 to 47 both ways, so it takes in (40, 40) but not (20, 20).
  set.blockMap[2][2] = kBackgroundBlock;
  CleanMinutiaSet(&set);
  EXPECT_EQ(Survivors(set), std::vector<int>{0});
  MinutiaSet mapless = PolicySetOf({{20, 20, 0}, {900, 900, 0}}, 0, 0);
  CleanMinutiaSet(&mapless);
  EXPECT_EQ(mapless.count, 2) << "no block map: only the triple rule applies";
}

TEST(SelectQuickSubsetTest, KeepsUncrowdedCentralMinutiaeInSetOrder) {
  // Frame 20 x 20 blocks: centre (160, 160).
  std::vector<std::array<int, 3>> minutiae;
  for (int i = 0; i < 30; ++i) minutiae.push_back({10 + 10 * i, 10 + 10 * i, 0});
  MinutiaSet set = PolicySetOf(minutiae);
  // Spread them so none is crowded except a pair near the centre.
  for (int i = 0; i < 30; ++i) {
    set.x[i] = static_cast<int16_t>(20 + (i % 6) * 50);
    set.y[i] = static_cast<int16_t>(20 + (i / 6) * 60);
  }
  set.x[1] = set.x[0] + 5;  // 0 and 1 crowd each other
  set.y[1] = set.y[0];
  // Minutiae 0 and 1 now sit 3 pixels apart at the centre. Nearness to the centre alone would
  // choose them first, so their absence below shows that crowding counts for more.
  set.x[0] = set.x[1] = 160;
  set.y[0] = 163;
  set.y[1] = 160;
  MinutiaSet subset;
  SelectQuickSubset(set, &subset);
  ASSERT_EQ(subset.count, kQuickSubsetSize);
  std::vector<int> kept = Survivors(subset);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end())) << "set order kept";
  EXPECT_EQ(std::count(kept.begin(), kept.end(), 0), 0) << "crowded minutiae go last";
  EXPECT_EQ(std::count(kept.begin(), kept.end(), 1), 0);
  EXPECT_EQ(subset.blockWidth, 20);
  // The block map keeps only the box around the kept minutiae.
  int min_x = 1000, max_x = 0;
  for (int i = 0; i < subset.count; ++i) {
    min_x = std::min<int>(min_x, subset.x[i]);
    max_x = std::max<int>(max_x, subset.x[i]);
  }
  // Adding 23 finds the first block that starts at least 8 pixels right of the last kept minutia:
  // for 220 it is 243 / 16 = 15, which starts at 240.
  EXPECT_EQ(subset.blockMap[5][(max_x + 23) / 16], kBackgroundBlock);
  EXPECT_EQ(subset.blockMap[10][(min_x - 8) / 16], 30);
}

TEST(SelectQuickSubsetTest, SmallSetsAreCopied) {
  MinutiaSet set = PolicySetOf({{20, 20, 0}, {21, 20, 0}, {300, 300, 7}});
  MinutiaSet subset;
  SelectQuickSubset(set, &subset);
  EXPECT_EQ(Survivors(subset), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(subset.blockMap[19][19], 30);
}

TEST(ThresholdTest, LevelsClampToTheTable) {
  struct Case {
    bool standard;
    int level, want;
  };
  const Case cases[] = {{false, 4, 335}, {true, 4, 325}, {false, 0, 70},  {true, -3, 70},
                        {false, 7, 740}, {true, 9, 830}, {false, 3, 210}, {true, 3, 215}};
  for (const Case& c : cases) EXPECT_EQ(ThresholdFor(c.standard, c.level), c.want);
}

TEST(TwoStageTest, FastModeRejectsOnTheQuickScore) {
  std::mt19937 rng(31);
  MatcherSettings settings;
  MatchWorkspace workspace;
  CreateMatchWorkspace(250, 64, 64, 250, 64, 64, settings, &workspace);
  MinutiaSet probe_subset, gallery_subset;
  bool stale = true;
  const TwoStageSlot slot{&workspace, &probe_subset, &gallery_subset, &stale};
  const auto finger = testing::MakeFinger(&rng, 45);
  const MinutiaSet probe = testing::MakeImpression(finger, testing::ImpressionParams{}, &rng);
  const MinutiaSet mate = testing::MakeImpression(finger, testing::TypicalImpression(&rng), &rng);
  const MinutiaSet stranger = testing::MakeStrangerImpression(&rng, 45);
  for (bool fast : {true, false}) {
    stale = true;
    EXPECT_LT(MatchTwoStage(probe, stranger, settings, fast, slot), 50) << fast;
    EXPECT_FALSE(stale) << "a rejected candidate leaves the probe tables in place";
    EXPECT_GE(MatchTwoStage(probe, mate, settings, fast, slot), 335) << fast;
    EXPECT_EQ(stale, fast) << "the fast full stage leaves the subset tables behind";
    // This call starts from the flag the last one left: set in fast mode, so the probe tables must
    // be built anew, and clear in normal mode, so they can be reused.
    EXPECT_GE(MatchTwoStage(probe, mate, settings, fast, slot), 335) << fast << " again";
  }
}

}  // namespace
}  // namespace engine
