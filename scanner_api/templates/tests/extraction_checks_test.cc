/*
 * Tests the checks that surround extraction on made-up data, without a real print: the gray-level
 * test on the image, the plan for scaling it, and the core-position check on the result. Most
 * cases sit directly on a limit or one step past it, so a changed comparison or rounding shows up
 * as a failing row. Two helpers build the inputs, Histogram for pixels and Cores for singular
 * points.
 */
#include "scanner_api/templates/extraction_checks.h"

#include <gtest/gtest.h>

#include <vector>

#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_results.h"

namespace scanner_api {
namespace {

// An image of `total` pixels: `dominant` of gray 200, the rest spread over
// `levels` further gray levels.
std::vector<uint8_t> Histogram(int total, int dominant, int levels) {
  // The image starts out all 200 and its tail is overwritten with levels from 10 upwards. With
  // total 1000, dominant 500 and levels 4, the other 500 pixels become 125 each of 10, 11, 12 and
  // 13. Keep levels at 190 or less, or the tail reaches 200 and adds to the dominant level.
  std::vector<uint8_t> pixels(total, 200);
  for (int i = dominant; i < total; ++i) pixels[i] = static_cast<uint8_t>(10 + (i % levels));
  return pixels;
}

// The last row shows that a busy level is judged by its pixel count and not by its share: 5 of 100
// pixels do not count as busy, while the 20 of 1000 in the first row do.
TEST(PassesGrayLevelTest, DominantLevelAndBusyLevels) {
  struct Case {
    int total, dominant, levels;
    bool passes;
    const char* reason;
  } cases[] = {
      {1000, 800, 10, true, "exactly 80 % on one level passes"},
      {1000, 801, 10, false, "one pixel more than 80 % fails"},
      {1000, 500, 4, true, "the dominant level and 4 more: 5 busy levels"},
      {1000, 500, 3, false, "4 busy levels"},
      {1000, 1000, 1, false, "all white"},
      {100, 50, 10, false, "levels of 5 pixels each are not busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(PassesGrayLevelTest(Histogram(c.total, c.dominant, c.levels)), c.passes);
  }
}

// Sizes are cut, not rounded: 288 x 550 / 500 is 316.8 and gives 316. Kind 1 has a factor of its
// own, so 280 x 59400 / 50000 = 332.64 gives 332.
TEST(PlanExtractionScaling, WorkingResolutionAndTheOldestModel) {
  struct Case {
    int kind, width, height, want_width, want_height;
    const char* reason;
  } cases[] = {
      {1, 280, 320, 332, 380, "kind 1: 550 x 280 x 108 / 50000 by 550 x 320 x 108 / 50000"},
      {5, 288, 340, 316, 374, "550 / 500 of the capture"},
      {0, 280, 320, 308, 352, "the adapter's images"},
      {6, 640, 480, 640, 480, "kind 6 extracts at 500 dpi"},
      {2, 288, 320, 316, 352, "type 2"},
      {3, 260, 340, 286, 374, "type 3"},
      {4, 288, 320, 316, 352, "type 4"},
      {7, 300, 400, 300, 400, "kind 7 extracts at 500 dpi"},
      {32, 320, 480, 352, 528, "the network scanner as type 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    engine::ExtractorContext settings;
    ApplyExtractionDefaults(c.kind, &settings);
    const auto plan = PlanExtractionScaling(c.kind, c.width, c.height, settings);
    // Must be an ASSERT, as the lines below dereference the plan.
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->width, c.want_width);
    EXPECT_EQ(plan->height, c.want_height);
  }
  engine::ExtractorContext settings;
  ApplyExtractionDefaults(1, &settings);
  const auto plan = PlanExtractionScaling(1, 280, 320, settings);
  EXPECT_EQ(plan->source_resolution, 50000);
  EXPECT_EQ(plan->target_resolution, 59400);
}

TEST(PlanExtractionScaling, RefusesUnknownKindsAndUnusableSizes) {
  engine::ExtractorContext settings;
  ApplyExtractionDefaults(5, &settings);
  // Values next to the accepted kinds 0 to 7 and 32, and one far beyond them.
  for (int kind : {-1, 8, 31, 33, 128}) {
    EXPECT_FALSE(PlanExtractionScaling(kind, 288, 340, settings).has_value()) << kind;
  }
  EXPECT_FALSE(PlanExtractionScaling(5, 0, 340, settings).has_value());
  EXPECT_FALSE(PlanExtractionScaling(5, 288, -1, settings).has_value());
  EXPECT_FALSE(PlanExtractionScaling(5, 100000, 340, settings).has_value());
  // Changed last, because the refusals above must come from the size or kind and not from the
  // settings.
  settings.outputResolution = 0;
  EXPECT_FALSE(PlanExtractionScaling(5, 288, 340, settings).has_value());
}

// Appends at singularCount, so it relies on a fresh info starting at 0. Type 1 makes the points
// cores; the tests pass 255 for points that must not count as cores.
engine::ExtractionInfo Cores(std::initializer_list<std::pair<int, int>> points, uint8_t type = 1) {
  engine::ExtractionInfo info;
  for (const auto& [x, y] : points) {
    info.singularX[info.singularCount] = static_cast<int16_t>(x);
    info.singularY[info.singularCount] = static_cast<int16_t>(y);
    info.singularType[info.singularCount] = type;
    ++info.singularCount;
  }
  return info;
}

// The limits themselves belong to the middle: 72 and 216 across, 85 and 255 down still pass, while
// 217 or 84 does not. The hint names the way the finger must move, so a core too far left gives a
// move to the right.
TEST(CheckCorePosition, NineRegionsOfA288By340Image) {
  // w / 4 = 72, 3w / 4 = 216; h / 4 = 85, 3h / 4 = 255.
  struct Case {
    int x, y, result;
  } cases[] = {
      {10, 10, kCoreMoveRightBottom}, {10, 85, kCoreMoveRight},      {10, 256, kCoreMoveRightTop},
      {72, 84, kCoreMoveBottom},      {72, 85, kTemplateOk},         {216, 255, kTemplateOk},
      {144, 256, kCoreMoveTop},       {217, 0, kCoreMoveLeftBottom}, {217, 170, kCoreMoveLeft},
      {287, 339, kCoreMoveLeftTop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
    const CoreCheck check = CheckCorePosition(Cores({{c.x, c.y}}), 0, 0, 288, 340);
    EXPECT_EQ(check.result, c.result);
    EXPECT_EQ(check.x, c.x);
    EXPECT_EQ(check.y, c.y);
  }
}

TEST(CheckCorePosition, MeanOfTheCoresPlusTheCropOrigin) {
  // Deltas do not count; the crop origin shifts the mean.
  engine::ExtractionInfo info = Cores({{100, 100}, {111, 121}});
  // The third point lies at 0, 0 so that counting it by mistake would show: x would become 211 / 3
  // + 20 = 90 instead of 125.
  info.singularX[2] = 0;
  info.singularY[2] = 0;
  info.singularType[2] = 255;
  info.singularCount = 3;
  const CoreCheck check = CheckCorePosition(info, 20, 30, 288, 340);
  EXPECT_EQ(check.x, 125);  // (100 + 111) / 2 + 20, integer division
  EXPECT_EQ(check.y, 140);
  EXPECT_EQ(check.result, kTemplateOk);
}

TEST(CheckCorePosition, NoCoreIsReportedWithMinusOne) {
  const CoreCheck none = CheckCorePosition(Cores({{50, 50}}, 255), 0, 0, 288, 340);
  EXPECT_EQ(none.result, kCoreNotDetected);
  EXPECT_EQ(none.x, -1);
  EXPECT_EQ(none.y, -1);
  engine::ExtractionInfo corrupt;
  // A negative count must read as no cores at all.
  corrupt.singularCount = -5;
  EXPECT_EQ(CheckCorePosition(corrupt, 0, 0, 288, 340).result, kCoreNotDetected);
}

}  // namespace
}  // namespace scanner_api
