/*
 * Pins the live-or-fake decision in tables: how a requested level becomes settings, which counters
 * turn a capture into a fake on each generation, and how PipeCheck carries quick retries from one
 * capture to the next. The judgement cases start from the clean counters of Live() and apply a
 * small edit, so a changed verdict can be traced to that edit or to the level, generation and
 * pressure beside it. For a run of captures, PipeCheck::Update comes first and JudgeFake follows
 * with the same object.
 */
#include "sensor/type3/fake_finger_verdict.h"

#include <gtest/gtest.h>

#include <functional>

namespace sensor::type3 {
namespace {

// Counters of a clean live capture at any level: enough comparisons, no
// suspicious observation.
FakeCounters Live() {
  FakeCounters c;
  c.analysed_frames = 12;
  // Five comparisons of each kind satisfy the strict levels as well, where the cases below treat
  // two as too few. Counters not set here rely on the initial values of FakeCounters.
  c.previous_comparisons = 5;
  c.first_comparisons = 5;
  return c;
}

// Negative levels fall to index 0 and levels above 3 stay at index 3. From level 0 to 3 the stripe
// and dark block thresholds fall, so less evidence is needed.
TEST(FakeLevel, TablesAndClampedLevels) {
  struct Case {
    int level, index, frames, stripe, dark;
    uint32_t window;
  } cases[] = {
      {-5, 0, 14, 12, 1000, 0},  {0, 0, 14, 12, 1000, 0}, {1, 1, 4, 9, 15, 7000},
      {2, 2, 6, 9, 10, 3000},    {3, 3, 10, 6, 5, 1000},  {4, 3, 10, 6, 5, 1000},
      {1000, 3, 10, 6, 5, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FakeLevelIndex(c.level), c.index) << c.level;
    // Takes the raw level, not the index, so the lookup has to clamp -5 and 1000 by itself.
    const FakeLevelSettings& s = FakeLevelSettingsFor(c.level);
    EXPECT_EQ(s.frames_needed, c.frames) << c.level;
    EXPECT_EQ(s.stripe_threshold, c.stripe) << c.level;
    EXPECT_EQ(s.dark_block_threshold, c.dark) << c.level;
    EXPECT_EQ(s.pipe_window_ms, c.window) << c.level;
  }
}

// Pressure is 1 when the readings fit a live finger, -1 when they speak against it and 0 without a
// verdict. A fit on generation 2 sets aside drift, contact and low density, while four stripes
// then count even at level 0.
TEST(JudgeFake, RulesPerGenerationLevelAndPressure) {
  using Edit = std::function<void(FakeCounters&)>;
  struct Case {
    const char* name;
    int generation, level, pressure;
    Edit edit;
    bool fake;
  } cases[] = {
      {"live gen 1", 1, 2, 0, [](FakeCounters&) {}, false},
      {"live gen 2", 2, 2, 0, [](FakeCounters&) {}, false},
      // Common rules, on both generations.
      {"noisy valleys 3", 1, 2, 0, [](FakeCounters& c) { c.noisy_valley = 3; }, false},
      {"noisy valleys 4", 1, 2, 0, [](FakeCounters& c) { c.noisy_valley = 4; }, true},
      {"dark blocks 2", 2, 1, 0, [](FakeCounters& c) { c.dark_block = 2; }, true},
      {"enclosed gaps 2", 1, 0, 0, [](FakeCounters& c) { c.enclosed_gap = 2; }, true},
      {"stripes at level 1", 1, 1, 0, [](FakeCounters& c) { c.stripe = 4; }, false},
      {"stripes at level 2", 2, 2, 0, [](FakeCounters& c) { c.stripe = 4; }, true},
      {"low density", 1, 1, 0, [](FakeCounters& c) { c.low_density = 1; }, true},
      {"early low quality, then recovered", 1, 1, 0,
       [](FakeCounters& c) {
         c.early_low_quality = 1;
         // With three low-quality observations the early one no longer counts; with two, as in the
         // next case, it still makes a fake.
         c.low_quality = 3;
       },
       false},
      {"early low quality only", 1, 1, 0,
       [](FakeCounters& c) {
         c.early_low_quality = 1;
         c.low_quality = 2;
       },
       true},
      {"contact gen 1", 1, 1, 0, [](FakeCounters& c) { c.contact = 1; }, true},
      {"contact gen 2", 2, 1, 0, [](FakeCounters& c) { c.contact = 1; }, true},
      // Drift and comparisons tighten at level 2 on generation 2, at 3 on 1.
      {"drift 2 gen 2 level 1", 2, 1, 0, [](FakeCounters& c) { c.drift = 2; }, false},
      {"drift 2 gen 2 level 2", 2, 2, 0, [](FakeCounters& c) { c.drift = 2; }, true},
      {"drift 16 gen 2 level 1", 2, 1, 0, [](FakeCounters& c) { c.drift = 16; }, true},
      {"drift 2 gen 1 level 2", 1, 2, 0, [](FakeCounters& c) { c.drift = 2; }, false},
      {"drift 2 gen 1 level 3", 1, 3, 0, [](FakeCounters& c) { c.drift = 2; }, true},
      {"few comparisons gen 2 level 2", 2, 2, 0,
       [](FakeCounters& c) { c.previous_comparisons = 2; }, true},
      {"few comparisons gen 1 level 2", 1, 2, 0,
       [](FakeCounters& c) {
         // Both comparison counts are short here, yet neither makes a fake on generation 1 at
         // level 2. At level 3 two first comparisons are already too few.
         c.previous_comparisons = 2;
         c.first_comparisons = 0;
       },
       false},
      {"few first comparisons gen 1 level 3", 1, 3, 0,
       [](FakeCounters& c) { c.first_comparisons = 2; }, true},
      // Levels above 3 judge with the level itself.
      {"drift 2 gen 1 level 5", 1, 5, 0, [](FakeCounters& c) { c.drift = 2; }, true},
      // Pressure verdicts on generation 2.
      {"pressure fits: drift ignored", 2, 2, 1, [](FakeCounters& c) { c.drift = 20; }, false},
      {"pressure fits: contact ignored", 2, 2, 1, [](FakeCounters& c) { c.contact = 1; }, false},
      {"pressure fits: low density ignored", 2, 2, 1, [](FakeCounters& c) { c.low_density = 3; },
       false},
      {"pressure fits: stripes count at level 0", 2, 0, 1, [](FakeCounters& c) { c.stripe = 4; },
       true},
      {"pressure fits: dark blocks", 2, 2, 1, [](FakeCounters& c) { c.dark_block = 2; }, true},
      {"pressure against", 2, 0, -1, [](FakeCounters&) {}, true},
      // The pressure verdict is a generation-2 signal only.
      {"pressure ignored on gen 1", 1, 2, -1, [](FakeCounters&) {}, false},
  };
  for (const Case& c : cases) {
    // pipe_byte keeps its default, which must not act like a reported 0: "live gen 1" runs at
    // level 2, where an armed pipe rule would then fire.
    FakeJudgementInput input;
    input.counters = Live();
    c.edit(input.counters);
    input.generation = c.generation;
    input.level = c.level;
    input.pressure = c.pressure;
    // A new object per case, so no retry count carries over from the case before.
    PipeCheck pipe;
    EXPECT_EQ(JudgeFake(input, &pipe), c.fake) << c.name;
  }
}

TEST(PipeCheck, QuickRetriesWithAZeroByteDisarmAfterTheThird) {
  // Level 2 (3000 ms window), the device reporting 0 at the end of every
  // capture; each step: time since the previous capture, pipe byte, fake?
  struct Step {
    uint32_t since_ms;
    int pipe_byte;
    bool fake;
  } steps[] = {
      {5000, 0, true},                   // after a pause: armed
      {100, 0, true},                    // first quick retry
      {2999, 0, true},                   // second quick retry: fires, then disarms
      {50, 0, false},                    // judged without the pipe rule
      {100, 0, false}, {3001, 0, true},  // a longer pause arms it again
      {10, 1, false},                    // a live byte re-arms and clears the retries
      {10, 0, true},   {10, 0, true},    // two quick retries since the live byte: disarms
      {10, 0, false},
  };
  // One object serves the whole sequence, so the steps depend on their order and a step inserted
  // in the middle can change the later verdicts.
  PipeCheck pipe;
  int i = 0;
  for (const Step& s : steps) {
    // Update has to see the capture before it is judged, as it arms or disarms the rule for this
    // verdict. With a window of 3000 ms, 2999 counts as a quick retry and 3001 as a pause.
    pipe.Update(s.pipe_byte, s.since_ms, FakeLevelSettingsFor(2).pipe_window_ms);
    FakeJudgementInput input;
    input.counters = Live();
    // Must be the level whose window went to Update, and at least 2, or the pipe rule would not be
    // consulted at all.
    input.level = 2;
    input.generation = 1;
    input.pipe_byte = s.pipe_byte;
    EXPECT_EQ(JudgeFake(input, &pipe), s.fake) << "step " << i;
    ++i;
  }
}

TEST(PipeCheck, OnlyFromLevelTwoAndOnlyOnGenerationOne) {
  struct Case {
    int generation, level;
    bool fake;
  } cases[] = {{1, 0, false}, {1, 1, false}, {1, 2, true}, {1, 3, true}, {2, 2, false}};
  for (const Case& c : cases) {
    // A new PipeCheck is armed without any Update, so a byte of 0 makes a fake at once where the
    // rule applies.
    PipeCheck pipe;
    FakeJudgementInput input;
    input.counters = Live();
    input.generation = c.generation;
    input.level = c.level;
    input.pipe_byte = 0;
    EXPECT_EQ(JudgeFake(input, &pipe), c.fake) << c.generation << "/" << c.level;
  }
}

}  // namespace
}  // namespace sensor::type3
