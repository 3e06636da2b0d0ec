#include "engine/core/template_size_fit.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/core/compact_template.h"

namespace engine {
namespace {

// n minutiae spread over the foreground box [c0, c1] x [r0, r1] (in blocks)
// of a width x height map whose other blocks are background.
MinutiaSet BoxedSet(int n, int width, int height, int c0, int c1, int r0, int r1,
                    uint32_t seed = 5) {
  MinutiaSet set;
  InitMinutiaSet(&set, n);
  set.blockWidth = static_cast<uint8_t>(width);
  set.blockHeight = static_cast<uint8_t>(height);
  for (auto& row : set.blockMap) row.fill(kBackgroundBlock);
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) set.blockMap[r][c] = static_cast<uint8_t>((r + c) % 120);
  }
  std::mt19937 rng(seed);
  for (int i = 0; i < n; ++i) {
    set.x[i] = static_cast<int16_t>(16 * c0 + rng() % (16 * (c1 - c0 + 1)));
    set.y[i] = static_cast<int16_t>(16 * r0 + rng() % (16 * (r1 - r0 + 1)));
    set.angle[i] = static_cast<int16_t>(rng() % 360);
  }
  return set;
}

int SizeOf(const ExtractorContext& c, const MinutiaSet& set) {
  const int blocks = set.blockWidth * set.blockHeight;
  return 8 + set.count * c.bytesPerMinutia + (c.packedBlockMap ? (blocks + 1) / 2 : blocks);
}

TEST(TemplateSizeFitTest, RoomyLimitStillCropsToTheForegroundBox) {
  MinutiaSet set = BoxedSet(25, 30, 30, 3, 12, 5, 20);
  const MinutiaSet before = BoxedSet(25, 30, 30, 3, 12, 5, 20);
  ExtractorContext context;
  context.cropX = 100;
  context.cropY = 7;
  FitToTemplateSize(&context, &set, nullptr, 100000);
  EXPECT_EQ(set.count, 25);
  EXPECT_EQ(set.blockWidth, 10);
  EXPECT_EQ(set.blockHeight, 16);
  EXPECT_EQ(context.cropX, 100 + 48);
  EXPECT_EQ(context.cropY, 7 + 80);
  EXPECT_EQ(context.bytesPerMinutia, 5);
  EXPECT_EQ(context.packedBlockMap, 0);
  EXPECT_EQ(set.x[3], before.x[3] - 48);
  EXPECT_EQ(set.y[3], before.y[3] - 80);
  EXPECT_EQ(set.blockMap[0][0], before.blockMap[5][3]);
  EXPECT_EQ(set.blockMap[0][10], kBackgroundBlock) << "beyond the new width";
  EXPECT_EQ(set.blockMap[16][0], kBackgroundBlock) << "below the new height";
}

// Minutiae in background blocks outside the foreground box cannot be kept by
// any crop. Counted against the limit, they would force the poorer 4-byte
// records and cut strips, and with them minutiae, from a box that fits as it
// is; they are dropped before the layout is chosen.
TEST(TemplateSizeFitTest, MinutiaeOutsideTheBoxDoNotCostTheOnesInside) {
  constexpr int kInside = 20, kOutside = 20;
  const MinutiaSet inside = BoxedSet(kInside, 20, 20, 0, 9, 0, 9);
  MinutiaSet set;
  InitMinutiaSet(&set, kInside + kOutside);
  set.blockWidth = set.blockHeight = 20;
  set.blockMap = inside.blockMap;
  set.count = kInside + kOutside;
  for (int i = 0; i < kInside; ++i) {
    set.x[i] = inside.x[i];
    set.y[i] = inside.y[i];
  }
  for (int i = kInside; i < kInside + kOutside; ++i) {
    set.x[i] = static_cast<int16_t>(200 + 5 * i);  // blocks 18..19: background
    set.y[i] = static_cast<int16_t>(10 + 7 * i);
  }
  // Exactly the box's richest template: 8 + 5 x 20 + 10 x 10 bytes. Counting
  // all 40 minutiae, not even 4-byte records with a packed map would fit.
  const int limit = 8 + 5 * kInside + 100;
  ExtractorContext context;
  FitToTemplateSize(&context, &set, nullptr, limit);
  EXPECT_EQ(set.count, kInside);
  EXPECT_EQ(context.bytesPerMinutia, 5);
  EXPECT_EQ(context.packedBlockMap, 0);
  EXPECT_EQ(set.blockWidth, 10);
  EXPECT_EQ(set.blockHeight, 10);
  EXPECT_EQ(SizeOf(context, set), limit);
  for (int i = 0; i < kInside; ++i) {
    EXPECT_EQ(set.x[i], inside.x[i]) << i;
    EXPECT_EQ(set.y[i], inside.y[i]) << i;
  }
}

TEST(TemplateSizeFitTest, EveryLimitEndsWithATemplateThatFits) {
  struct Case {
    int limit;
    bool from_bottom;
    const char* reason;
  };
  const Case cases[] = {
      {1000, false, "packed 5-byte layout fits after the box crop"},
      {384, false, "needs 4-byte records and strip cuts"},
      {200, false, "deep cuts around the centre"},
      {384, true, "cuts from the bottom"},
      {150, true, "deep cuts from the bottom"},
      {9, false, "nothing but one block fits"},
  };
  for (const Case& c : cases) {
    MinutiaSet set = BoxedSet(60, 40, 40, 2, 35, 1, 38);
    ExtractorContext context;
    if (c.from_bottom) {
      FitToTemplateSizeFromBottom(&context, &set, nullptr, c.limit);
    } else {
      FitToTemplateSize(&context, &set, nullptr, c.limit);
    }
    EXPECT_LE(SizeOf(context, set), c.limit) << c.reason;
    for (int i = 0; i < set.count; ++i) {
      ASSERT_GE(set.x[i], 0) << c.reason;
      ASSERT_LT(set.x[i], 16 * set.blockWidth) << c.reason;
      ASSERT_GE(set.y[i], 0) << c.reason;
      ASSERT_LT(set.y[i], 16 * set.blockHeight) << c.reason;
      if (context.bytesPerMinutia == 4) {
        ASSERT_LT(set.x[i], 512) << c.reason << ": a 4-byte record cannot hold it";
        ASSERT_LT(set.y[i], 512) << c.reason;
      }
    }
  }
}

TEST(TemplateSizeFitTest, BottomFitKeepsTheTopRows) {
  MinutiaSet set = BoxedSet(60, 20, 40, 0, 19, 0, 39);
  ExtractorContext context;
  FitToTemplateSizeFromBottom(&context, &set, nullptr, 384);
  EXPECT_EQ(context.cropX, 0);
  EXPECT_EQ(context.cropY, 0);
  EXPECT_EQ(set.blockWidth, 20);
  EXPECT_LT(set.blockHeight, 40);
}

TEST(TemplateSizeFitTest, CoresSteerTheCentreAndMoveWithTheFrame) {
  // Cores in the bottom-right: the frame keeps that corner and cuts from
  // the top-left.
  MinutiaSet set = BoxedSet(80, 40, 40, 0, 39, 0, 39);
  ExtractionInfo info;
  info.singularCount = 2;
  info.singularType[0] = 1;
  info.singularX[0] = 560;
  info.singularY[0] = 560;
  info.singularType[1] = 255;  // a delta does not count
  info.singularX[1] = 20;
  info.singularY[1] = 20;
  ExtractorContext context;
  FitToTemplateSize(&context, &set, &info, 300);
  EXPECT_GT(context.cropX, 0);
  EXPECT_GT(context.cropY, 0);
  EXPECT_EQ(info.singularX[0], 560 - context.cropX);
  EXPECT_EQ(info.singularY[1], 20 - context.cropY);
  EXPECT_EQ(16 * set.blockWidth + context.cropX, 640) << "the right edge stays";
}

TEST(TemplateSizeFitTest, WriterFitsTheWorkedTightBuffer) {
  // 20 minutiae on a 20 x 30 map into 384 bytes: 708 and 408 do not fit,
  // 388 does not either, so the frame is cropped.
  MinutiaSet set = BoxedSet(20, 20, 30, 0, 19, 0, 29);
  std::vector<uint8_t> buffer(384);
  ExtractorContext context;
  WriteCompactTemplate(&context, &set, 0, buffer.data(), 384);
  EXPECT_EQ(buffer[0], 0x44);
  EXPECT_EQ(buffer[2] & 0x80, 0);
  EXPECT_LE(CompactTemplateSize(buffer.data()), 384);
  EXPECT_EQ(CheckCompactTemplate(buffer.data(), 384), 1);
}

TEST(TemplateSizeFitTest, EmptySetIsLeftAlone) {
  MinutiaSet set = BoxedSet(0, 10, 10, 1, 2, 1, 2);
  ExtractorContext context;
  FitToTemplateSize(&context, &set, nullptr, 10);
  EXPECT_EQ(set.blockWidth, 10);
  EXPECT_EQ(context.cropX, 0);
}

}  // namespace
}  // namespace engine
