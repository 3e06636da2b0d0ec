/*
 * Tests the life cycle of a MinutiaSet (create, init, copy, clip, free) and the defaults and
 * normalization of an ExtractorContext. A set holds parallel arrays indexed by minutia, a count of
 * the entries in use, and a fixed block map of which the top-left blockWidth x blockHeight cells
 * are valid. Initialization sets the count to the full capacity, so tests that append entries
 * first reset it to 0.
 */
#include "engine/core/minutia_set.h"

#include <gtest/gtest.h>

#include "engine/core/extractor_context.h"

namespace engine {
namespace {

// Appends at index count without checking capacity, so the set must have been initialized large
// enough and its count lowered first. Quality is the index and type its lowest bit, which gives
// neighbouring entries different values: the second minutia has type 1, as the copy test expects.
void AddMinutia(MinutiaSet* set, int x, int y, int angle = 0) {
  const int i = set->count++;
  set->x[i] = static_cast<int16_t>(x);
  set->y[i] = static_cast<int16_t>(y);
  set->angle[i] = static_cast<int16_t>(angle);
  set->quality[i] = static_cast<uint8_t>(i);
  set->type[i] = static_cast<uint8_t>(i & 1);
}

TEST(MinutiaSetTest, CreatedSetHasFullCapacityAndZeroMap) {
  std::unique_ptr<MinutiaSet> set;
  std::unique_ptr<ExtractionInfo> info;
  CreateMinutiaSet(&set, &info);
  // Stops the test here on a null pointer, since the lines below dereference both.
  ASSERT_TRUE(set && info);
  EXPECT_EQ(set->count, 1000);
  EXPECT_EQ(set->capacity(), 1000);
  EXPECT_EQ(set->blockWidth, 0);
  for (const auto& row : set->blockMap) {
    for (uint8_t v : row) ASSERT_EQ(v, 0);
  }
  EXPECT_EQ(info->singularCount, 0);
  DestroyMinutiaSet(&set, &info);
  EXPECT_FALSE(set);
  EXPECT_FALSE(info);
}

TEST(MinutiaSetTest, InitKeepsBlockMapContents) {
  MinutiaSet set;
  set.blockMap[3][4] = 77;
  set.blockWidth = 9;
  // Resets the map's dimensions but not its cells, so a reused set still carries old block values
  // until they are overwritten.
  InitMinutiaSet(&set, 12);
  EXPECT_EQ(set.count, 12);
  EXPECT_EQ(set.capacity(), 12);
  EXPECT_EQ(set.blockWidth, 0);
  EXPECT_EQ(set.blockMap[3][4], 77);
  FreeMinutiaArrays(&set);
  EXPECT_EQ(set.capacity(), 0);
  EXPECT_EQ(set.count, 0);
}

TEST(MinutiaSetTest, CopyTakesMinutiaeAndUsedMapRows) {
  MinutiaSet source;
  InitMinutiaSet(&source, 10);
  source.count = 0;
  AddMinutia(&source, 5, 6, 90);
  AddMinutia(&source, 7, 8, 180);
  source.blockWidth = 2;
  source.blockHeight = 3;
  // With width 2 and height 3 this is the last cell in use, so a copy that stops a row or column
  // early would miss it.
  source.blockMap[2][1] = 42;
  source.blockMap[2][2] = 43;  // beyond the width: not copied

  MinutiaSet destination;
  InitMinutiaSet(&destination, 1);  // too small: grows instead of overrunning
  CopyMinutiaSet(&destination, source);
  EXPECT_EQ(destination.count, 2);
  EXPECT_EQ(destination.x[1], 7);
  EXPECT_EQ(destination.angle[1], 180);
  EXPECT_EQ(destination.type[1], 1);
  EXPECT_EQ(destination.blockMap[2][1], 42);
  EXPECT_EQ(destination.blockMap[2][2], 0);
}

TEST(MinutiaSetTest, CopyOfEmptySetCopiesOnlyTheMap) {
  MinutiaSet source;
  InitMinutiaSet(&source, 0);
  source.blockWidth = 1;
  source.blockHeight = 1;
  source.blockMap[0][0] = 9;
  MinutiaSet destination;
  InitMinutiaSet(&destination, 5);
  // Marks a slot that the copy must not touch. With no source minutiae the count drops to 0, yet
  // the old array contents stay behind it.
  destination.x[0] = 123;
  CopyMinutiaSet(&destination, source);
  EXPECT_EQ(destination.count, 0);
  EXPECT_EQ(destination.x[0], 123);
  EXPECT_EQ(destination.blockWidth, 1);
  EXPECT_EQ(destination.blockMap[0][0], 9);
}

// Blocks are 16 pixels wide, so the 4 x 3 map covers x from 0 to 63 and y from 0 to 47. The
// negative cases matter because integer division cuts toward zero: -1 / 16 is 0, so a test of the
// block index alone would keep them.
TEST(MinutiaSetTest, ClipKeepsOnlyMinutiaeInsideTheMap) {
  struct Case {
    int x, y;
    bool kept;
    const char* reason;
  };
  const Case cases[] = {
      {0, 0, true, "origin"},
      {16 * 4 - 1, 10, true, "last column of the map"},
      {16 * 4, 10, false, "first column beyond the map"},
      {10, 16 * 3 - 1, true, "last row of the map"},
      {10, 16 * 3, false, "first row beyond the map"},
      {-1, 10, false, "negative x"},
      {10, -5, false, "negative y"},
  };
  MinutiaSet set;
  InitMinutiaSet(&set, 20);
  set.count = 0;
  for (const Case& c : cases) AddMinutia(&set, c.x, c.y);
  set.blockWidth = 4;
  set.blockHeight = 3;
  ClipMinutiaSetToMap(&set);
  // Walks the survivors in step with the kept cases, so clipping must also preserve their order:
  // (0, 0), (63, 10), (10, 47).
  int next = 0;
  for (const Case& c : cases) {
    if (!c.kept) continue;
    ASSERT_LT(next, set.count) << c.reason;
    EXPECT_EQ(set.x[next], c.x) << c.reason;
    EXPECT_EQ(set.y[next], c.y) << c.reason;
    ++next;
  }
  EXPECT_EQ(set.count, next);
}

TEST(MinutiaSetTest, ClipWithZeroWidthMapRemovesEverything) {
  MinutiaSet set;
  InitMinutiaSet(&set, 3);
  // The width stays 0 after initialization, so no x can lie inside the map, whatever the three
  // entries hold.
  set.blockHeight = 5;
  ClipMinutiaSetToMap(&set);
  EXPECT_EQ(set.count, 0);
}

TEST(MinutiaSetTest, CountsBlocksThatAreNotBackground) {
  MinutiaSet set;
  set.blockWidth = 3;
  set.blockHeight = 2;
  // Background has to be written explicitly: 0 is a direction and counts as foreground, as the
  // first cell set below shows.
  for (auto& row : set.blockMap) row.fill(kBackgroundBlock);
  set.blockMap[0][0] = 0;
  set.blockMap[1][2] = kNoDirectionBlock;  // no direction, but foreground
  set.blockMap[2][0] = 5;                  // outside the map
  set.blockMap[0][3] = 5;                  // outside the map
  EXPECT_EQ(CountForegroundBlocks(set), 2);
}

TEST(ExtractorContextTest, InitWritesDefaultsButKeepsCropSize) {
  ExtractorContext context;
  // Values unlike the defaults, so that a field which initialization skips shows up. The crop
  // offset is reset while the crop width survives.
  context.enhanceLevel = -1;
  context.headerLetters = {'V', 'Q'};
  context.cropWidth = 321;
  context.cropX = 50;
  InitExtractorContext(&context);
  EXPECT_EQ(context.enhanceLevel, 3);
  EXPECT_EQ(context.headerLetters[0], 'Q');
  EXPECT_EQ(context.cropX, 0);
  EXPECT_EQ(context.cropWidth, 321);
  EXPECT_EQ(context.bytesPerMinutia, 4);
  EXPECT_EQ(context.packedBlockMap, 1);
  EXPECT_EQ(context.workResolution, 500);
  EXPECT_EQ(MinimumMinutiae(context), 12);
}

TEST(ExtractorContextTest, NormalizeFollowsEnhanceLevel) {
  struct Case {
    int level, passes, base, steps;
    int want_level, want_passes, want_base, want_steps;
    const char* reason;
  };
  // Levels 0 to 3 overwrite the three smoothing fields, which is why the inputs there are
  // arbitrary 9s. A negative level keeps custom values but becomes -1, with the base limited to
  // 0..7 and the steps to 7 - base: base 2 with 9 steps leaves 5.
  const Case cases[] = {
      {0, 9, 9, 9, 0, 0, 0, 0, "level 0 turns smoothing off"},
      {1, 9, 9, 9, 1, 1, 0, 0, "level 1: one pass"},
      {2, 9, 9, 9, 2, 2, 0, 0, "level 2: two passes"},
      {3, 9, 9, 9, 3, 2, 0, 4, "level 3: two passes and weakness steps"},
      {7, 9, 9, 9, 3, 2, 0, 4, "levels above 3 clamp to 3"},
      {-5, 6, 9, 5, -1, 6, 7, 0, "custom: base clamps to 7, steps to 7 - base"},
      {-1, 6, 2, 9, -1, 6, 2, 5, "custom: steps lowered to 5"},
      {-1, 1, -3, 2, -1, 1, 0, 2, "custom: negative base clamps to 0"},
  };
  for (const Case& c : cases) {
    ExtractorContext context;
    context.enhanceLevel = c.level;
    context.smoothPasses = c.passes;
    context.passBase = c.base;
    context.passSteps = c.steps;
    NormalizeExtractorContext(&context);
    EXPECT_EQ(context.enhanceLevel, c.want_level) << c.reason;
    EXPECT_EQ(context.smoothPasses, c.want_passes) << c.reason;
    EXPECT_EQ(context.passBase, c.want_base) << c.reason;
    EXPECT_EQ(context.passSteps, c.want_steps) << c.reason;
  }
}

}  // namespace
}  // namespace engine
