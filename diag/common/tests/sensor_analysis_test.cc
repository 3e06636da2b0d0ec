// Sensor analysis: sensitivity tables, content detection, the exposure rules, the positive
// conversion and the store of the last frames of both exposure kinds.
#include "diag/common/sensor_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/common/is_param_group.h"

namespace diag {
namespace {

CISImage FlatImage(int width, int height, unsigned char value) {
  CISImage image(width, height);
  image.Fill(value);
  return image;
}

TEST(SensitivityTest, TablesAndOutOfRangeValues) {
  struct Row {
    int sensitivity, need, share;
  };
  for (const Row row : {Row{0, 5, 200}, Row{3, 3, 140}, Row{6, 2, 80}, Row{7, 2, 100},
                        Row{8, 2, 100}, Row{-1, 2, 100}}) {
    EXPECT_EQ(SensitivityNeed(row.sensitivity), row.need) << row.sensitivity;
    EXPECT_EQ(SensitivityShare(row.sensitivity), row.share) << row.sensitivity;
  }
}

TEST(ProbeExposureTest, TwentyAndOneHundredEightyPercent) {
  EXPECT_EQ(ProbeExposure(2, 500), 100);
  EXPECT_EQ(ProbeExposure(6, 500), 100);
  EXPECT_EQ(ProbeExposure(0, 500), 900);
  EXPECT_EQ(ProbeExposure(4, 500), 900);
  EXPECT_EQ(ProbeExposure(2, 10), 25) << "at least 25";
  EXPECT_EQ(ProbeExposure(0, 800), 999) << "at most 999";
}

TEST(ConditionOxelFrameTest, RadialGainThenPositive) {
  CISImage frame = FlatImage(64, 48, 100);
  ConditionOxelFrame(frame.Data(), 64, 48);
  EXPECT_EQ(frame.Row(24)[32], 155) << "centre: gain 1";
  EXPECT_EQ(frame.Row(0)[0], 0) << "corner: 300 clamped to 255";
  // dx = 0.5 at column 48: gain 1.25.
  EXPECT_EQ(frame.Row(24)[48], 255 - 125);
  for (auto [w, h] : {std::pair{1, 30}, {30, 1}, {1, 1}}) {
    CISImage thin = FlatImage(w, h, 100);
    ConditionOxelFrame(thin.Data(), w, h);
    EXPECT_EQ(thin.Row(0)[0], 100) << w << "x" << h << " stays as it is";
  }
}

// A bright frame whose lowest level is one dark pixel in the corner (so nothing counts as
// dark), with a strong column pattern in the chosen blocks of 32 x 64.
CISImage BlockFrame(int width, int height, const std::vector<std::pair<int, int>>& blocks) {
  CISImage frame = FlatImage(width, height, 200);
  frame.Row(0)[0] = 0;
  const int columns = width / 32 - 5, rows = height / 64 - 5;
  const int mx = (width - 32 * columns + 1) / 2, my = (height - 64 * rows + 1) / 2;
  for (auto [bx, by] : blocks) {
    for (int y = my + 64 * by; y < my + 64 * (by + 1); ++y)
      for (int x = mx + 32 * bx; x < mx + 32 * (bx + 1); ++x) frame.Row(y)[x] = (x % 2) ? 230 : 170;
  }
  return frame;
}

TEST(DetectContentTest, ShareOfContentBlocks) {
  // 320 x 640 gives 5 x 5 blocks; share 100 needs 400 per mille, 10 of 25.
  std::vector<std::pair<int, int>> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back({i % 5, i / 5});
  ContentScratch scratch;
  int level = -1;
  const CISImage ten = BlockFrame(320, 640, blocks);
  EXPECT_TRUE(DetectContent(ten.Data(), ten.Data(), 320, 640, 32, 64, 100, scratch, &level));
  blocks.pop_back();
  const CISImage nine = BlockFrame(320, 640, blocks);
  EXPECT_FALSE(DetectContent(nine.Data(), nine.Data(), 320, 640, 32, 64, 100, scratch, &level));
  const CISImage empty = BlockFrame(320, 640, {});
  EXPECT_FALSE(DetectContent(empty.Data(), empty.Data(), 320, 640, 32, 64, 100, scratch, &level));
  EXPECT_EQ(level, 200);
  // A frame near its lowest level everywhere is dark all over: content.
  const CISImage flat = FlatImage(320, 640, 90);
  EXPECT_TRUE(DetectContent(flat.Data(), flat.Data(), 320, 640, 32, 64, 100, scratch, &level));
  EXPECT_EQ(level, 90);
}

TEST(DetectContentTest, FramesWithoutBlocksOrSamplesHaveNoContent) {
  struct Row {
    const char* why;
    int width, height, block_width, block_height;
  };
  for (const Row& row :
       {Row{"five block columns", 160, 640, 32, 64}, Row{"five block rows", 320, 320, 32, 64},
        Row{"oxel2 block size under 28 wide", 27, 400, 27 / 28, 400 / 6},
        Row{"oxel2 block size under 6 high", 400, 5, 400 / 28, 5 / 6},
        Row{"under 3 wide: no samples", 2, 640, 1, 64}, Row{"under 3 high", 640, 2, 32, 1}}) {
    SCOPED_TRACE(row.why);
    const CISImage flat = FlatImage(row.width, row.height, 90);  // content wherever it can be
    ContentScratch scratch;
    int level = -7;
    EXPECT_FALSE(DetectContent(flat.Data(), flat.Data(), row.width, row.height, row.block_width,
                               row.block_height, 100, scratch, &level));
  }
}

// The three frames of the exposure rules, each filled with `black` samples (value 0) on the
// sampled grid of every 4th row and column, the rest bright.
struct Frames {
  CISImage adaptive, normal, previous;
};
CISImage WithBlack(int width, int height, int black) {
  CISImage frame = FlatImage(width, height, 180);
  int placed = 0;
  for (int y = 0; y < height && placed < black; y += 4)
    for (int x = 0; x < width && placed < black; x += 4, ++placed) frame.Row(y)[x] = 0;
  return frame;
}

ExposureInputs Inputs(const Frames& f, int en, int ea, int epa, int count, int need1) {
  return {&f.adaptive, &f.normal,          &f.previous,         en,    ea,
          epa,         f.adaptive.Width(), f.adaptive.Height(), count, need1};
}

TEST(NextExposureTest, BoundsForANormalExposureOf500) {
  EXPECT_EQ(NextExposureBounds(500).lo, 200);
  EXPECT_EQ(NextExposureBounds(500).hi, 750);
  EXPECT_EQ(NextExposureTreffBounds(500).lo, 100);
  EXPECT_EQ(NextExposureTreffBounds(500).hi, 900);
}

TEST(NextExposureTest, FirstFingerFrame) {
  // 400 x 400 frames: 100 x 100 = 10000 samples.
  struct Row {
    const char* why;
    int black_a, black_n, black_p, en;
    int want, want_treff;
  };
  for (const Row& row : {
           Row{"all bright: top of the range", 0, 0, 0, 500, 1000, 1000},
           Row{"all bright, hi reached exactly: one below", 0, 0, 0, 700, 999, 999},
           // a = 1.3 x 60 = 78 > 50: 200 - (78 x 2000 + 5200) / 10400 = 185. s0 = 60 <= 100
           // for treff; s1 = 60 and s2 = 60 are small too: 1000.
           Row{"a few black everywhere", 60, 60, 60, 500, 185, 1000},
           // treff s0 = 2000 > 100: max(24, 100 - (2000 x 5000 + 10400) / 20800) = 24.
           // plain: a0 = 2600 compressed to 1000 + 500 + ... = 1800: 200 - ... -> 24.
           Row{"black all over", 2000, 2000, 2000, 500, 24, 24},
           Row{"treff lo reached exactly: one below", 2000, 2000, 2000, 100, 24, 23},
       }) {
    SCOPED_TRACE(row.why);
    const Frames f{WithBlack(400, 400, row.black_a), WithBlack(400, 400, row.black_n),
                   WithBlack(400, 400, row.black_p)};
    EXPECT_EQ(NextExposure(Inputs(f, row.en, 0, 0, 3, 3)), row.want);
    EXPECT_EQ(NextExposureTreff(Inputs(f, row.en, 0, 0, 3, 3)), row.want_treff);
  }
}

TEST(NextExposureTest, MiddleBranchStopsBelowLo) {
  // treff: s0 = 0, s1 = 5000 > 1000: 500 - (5000 x 10000 + 65000) / 130000 = 115 >= lo 100.
  const Frames mid{WithBlack(400, 400, 5000), WithBlack(400, 400, 5000), WithBlack(400, 400, 0)};
  EXPECT_EQ(NextExposureTreff(Inputs(mid, 500, 0, 0, 3, 3)), 115);
  // s1 = 9000: 500 - 692 < lo: lo - 1.
  const Frames low{WithBlack(400, 400, 9000), WithBlack(400, 400, 9000), WithBlack(400, 400, 0)};
  EXPECT_EQ(NextExposureTreff(Inputs(low, 500, 0, 0, 3, 3)), 99);
}

TEST(NextExposureTest, LaterFramesFollowTheCurrentExposure) {
  const Frames dark{WithBlack(400, 400, 900), WithBlack(400, 400, 0), WithBlack(400, 400, 0)};
  const Frames clear{WithBlack(400, 400, 100), WithBlack(400, 400, 0), WithBlack(400, 400, 0)};
  // Off the bounds with many black samples: 100 lower.
  EXPECT_EQ(NextExposureTreff(Inputs(dark, 500, 450, 450, 4, 3)), 350);
  EXPECT_EQ(NextExposure(Inputs(dark, 500, 450, 450, 4, 3)), 350);
  EXPECT_EQ(NextExposureTreff(Inputs(clear, 500, 450, 450, 4, 3)), 450);
  // Both on the bounds: kept.
  EXPECT_EQ(NextExposureTreff(Inputs(dark, 500, 100, 900, 4, 3)), 100);
  EXPECT_EQ(NextExposure(Inputs(dark, 500, 200, 750, 4, 3)), 200);
  // Never below 24.
  EXPECT_EQ(NextExposureTreff(Inputs(dark, 500, 60, 60, 4, 3)), 24);
}

TEST(ContentCounterTest, CountsRunsAndRestartsOnAnUnchangedLevel) {
  ContentCounter counter;
  counter.Update(true, true, 50);
  counter.Update(true, true, 60);
  EXPECT_EQ(counter.Count(), 2);
  EXPECT_TRUE(counter.NotClean());
  // The level of two normal frames earlier while the count is at most 2: start again at 1.
  counter.Update(true, true, 50);
  EXPECT_EQ(counter.Count(), 1);
  counter.Update(true, true, 70);
  counter.Update(true, true, 80);
  counter.Update(true, true, 70);  // count 3 already: no restart
  EXPECT_EQ(counter.Count(), 4);
  counter.Update(true, false, 70);
  EXPECT_EQ(counter.Count(), 0);
  EXPECT_TRUE(counter.NotClean());
  counter.Update(false, false, 70);
  EXPECT_FALSE(counter.NotClean());
  EXPECT_EQ(counter.MeanLevel(), 70);
}

TEST(AnalysisFrameStoreTest, ThreeFramesBeforeAnyDecision) {
  AnalysisFrameStore store;
  CISParamGroup group;
  CISImage a, b, c;
  EXPECT_EQ(store.GetAnalysisFrames(a, b, c), kISErrWorkImages);
  EXPECT_EQ(store.StoreAnalysisFrame(FlatImage(8, 8, 0), 0, &group), 1);
  EXPECT_EQ(store.GetAnalysisFrames(a, b, c), kISErrWorkImages);
  EXPECT_EQ(store.PreviousAdaptive(), store.CurrentAdaptive()) << "the first frame is both";
  EXPECT_EQ(store.StoreAnalysisFrame(FlatImage(8, 8, 1), 1, &group), 0);
  ASSERT_EQ(store.GetAnalysisFrames(a, b, c), kISOk);
  EXPECT_EQ(a.Row(0)[0], 0);
  EXPECT_EQ(b.Row(0)[0], 1);
  EXPECT_EQ(c.Row(0)[0], 0);
  store.StoreAnalysisFrame(FlatImage(8, 8, 2), 2, &group);
  ASSERT_EQ(store.GetAnalysisFrames(a, b, c), kISOk);
  EXPECT_EQ(a.Row(0)[0], 0);
  EXPECT_EQ(c.Row(0)[0], 2);
  // The pointers are published.
  CISParam* current = group.Find<void*>("GLOBAL:curr_a_frame");
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->Value<void*>(), static_cast<const void*>(store.CurrentAdaptive()));
  ASSERT_NE(group.Find<void*>("GLOBAL:prev_n_frame"), nullptr);
}

TEST(AnalysisFrameStoreTest, ADroppedFrameNeverOverwritesTheOtherKind) {
  // Frames 0 1 2 3, then 4 is dropped: 5 must not land in the slot of adaptive frame 0, which is
  // still the previous adaptive frame.
  AnalysisFrameStore store;
  for (int index : {0, 1, 2, 3, 5, 7, 9})
    store.StoreAnalysisFrame(FlatImage(4, 4, static_cast<unsigned char>(index)), index, nullptr);
  CISImage a, b, c;
  ASSERT_EQ(store.GetAnalysisFrames(a, b, c), kISOk);
  EXPECT_EQ(a.Row(0)[0], 0);
  EXPECT_EQ(b.Row(0)[0], 9);
  EXPECT_EQ(c.Row(0)[0], 2);
  EXPECT_EQ(store.PreviousNormal()->Row(0)[0], 7);
  // And the other way round: several adaptive frames in a row.
  for (int index : {10, 12, 14})
    store.StoreAnalysisFrame(FlatImage(4, 4, static_cast<unsigned char>(index)), index, nullptr);
  ASSERT_EQ(store.GetAnalysisFrames(a, b, c), kISOk);
  EXPECT_EQ(a.Row(0)[0], 12);
  EXPECT_EQ(b.Row(0)[0], 9);
  EXPECT_EQ(c.Row(0)[0], 14);
}

}  // namespace
}  // namespace diag
