/*
 * Checks the smoothing of a grey image along its ridge directions and the choice of how often each
 * pixel is smoothed. SmoothAlongDirections is compared with plain means worked out from an
 * untouched copy, since it overwrites its input. ComputePassCounts writes a count into the low
 * three bits of a separate image, and SmoothAdaptive then uses those counts up; in both steps the
 * upper five bits belong to someone else and must survive.
 */
#include "engine/extract/ridge_smoothing.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/extract/tests/test_images.h"

namespace engine {
namespace {

using testing::MakeImage;

// The fixed seed and the standard's exact definition of mt19937 give the same bytes on each run.
// The generator is captured by reference so that successive pixels continue one sequence.
RowImage RandomSmoothingImage(int width, int height) {
  std::mt19937 rng(11);
  return MakeImage(width, height, [&](int, int) { return static_cast<int>(rng() % 256); });
}

TEST(SmoothAlongDirections, CodeZeroAveragesElevenPixelsAlongTheRow) {
  const RowImage original = RandomSmoothingImage(30, 20);
  RowImage image = original.Clone();
  RowImage d = testing::Directions(30, 20, 0);
  SmoothAlongDirections(30, 20, image.rows(), d.rows());
  // Columns 6 to 23 keep the window x - 5 to x + 5 inside the 30 columns, so clipping at the
  // border plays no part in the expected mean.
  for (int x = 6; x < 24; ++x) {
    int sum = 0;
    for (int dx = -5; dx <= 5; ++dx) sum += original[10][x + dx];
    EXPECT_EQ(image[10][x], sum / 11) << x;
  }
}

TEST(SmoothAlongDirections, NoDirectionTakesTheClippedThreeByThreeMean) {
  const RowImage original = RandomSmoothingImage(12, 12);
  RowImage image = original.Clone();
  RowImage d = testing::Directions(12, 12, 127);
  SmoothAlongDirections(12, 12, image.rows(), d.rows());
  // At the corner four pixels of the window exist, and the divisor is 4 rather than 9. Code 127
  // stands for no direction.
  EXPECT_EQ(image[0][0], (original[0][0] + original[0][1] + original[1][0] + original[1][1]) / 4);
  int sum = 0;
  for (int y = 4; y <= 6; ++y) {
    for (int x = 4; x <= 6; ++x) sum += original[y][x];
  }
  EXPECT_EQ(image[5][5], sum / 9);
}

TEST(SmoothAlongDirections, UniformImageIsUnchangedForEveryCode) {
  // The step of 7 also reaches 126, which is beyond the direction codes 0 to 119. Border pixels
  // are compared too, so clipped windows must be divided by the weight really used or the edges
  // would darken.
  for (int code = 0; code < 128; code += 7) {
    RowImage image = testing::Blank(20, 20, 143);
    RowImage d = testing::Directions(20, 20, static_cast<uint8_t>(code));
    SmoothAlongDirections(20, 20, image.rows(), d.rows());
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) ASSERT_EQ(image[y][x], 143) << code << " at " << x << "," << y;
    }
  }
}

TEST(SmoothPasses, KeepsRidgesAndClosesABreak) {
  // Vertical ridges (dark columns) with one ridge broken by a white pixel.
  RowImage image = MakeImage(48, 48, [](int x, int y) {
    // Columns 24 to 26 are dark and 27 to 29 bright, so the break sits on the ridge's edge, beside
    // a valley.
    if (x == 24 && y == 24) return 255;
    return x % 6 < 3 ? 0 : 255;
  });
  SmoothPasses(48, 48, image.rows(), 12, 2);
  EXPECT_LT(image[24][24], 128) << "the break is filled along the ridge";
  EXPECT_GT(image[24][27], 128) << "the valley beside it stays bright";
}

TEST(ComputePassCounts, FollowsTheWeaknessRule) {
  // Count = base + k with d = cap - floor, u = d / 2,
  // N = max(min(w, cap) - floor, 0) * steps, k = (N + d - u) / d.
  struct Case {
    PassCountSettings s;
    bool uniform;  // uniform image: weakness 255
    int expected;
    const char* reason;
  };
  // With {0, 4, 30, 20}, d = 10 and u = 5. Weakness 255 is capped to 30, so N = 10 * 4 = 40 and k
  // = 45 / 10 = 4. With 3 steps k = 35 / 10 = 3, plus base 3 gives 6.
  const Case cases[] = {
      {{0, 4, 30, 20}, true, 4, "no direction at all: every step"},
      {{2, 0, 30, 20}, true, 2, "no steps: exactly the base"},
      {{3, 3, 30, 20}, true, 6, "base plus steps"},
      {{0, 4, 30, 20}, false, 0, "a clear grating needs no pass"},
  };
  for (const Case& c : cases) {
    RowImage image = c.uniform ? testing::Blank(40, 40, 100) : testing::Grating(40, 40, 0, 8);
    RowImage d = testing::Directions(40, 40, 0);
    RowImage counts = testing::Blank(40, 40, 0xF8);
    ComputePassCounts(40, 40, image.rows(), d.rows(), counts.rows(), SingularList{}, 12, c.s);
    EXPECT_EQ(counts[20][20] & 7, c.expected) << c.reason;
    EXPECT_EQ(counts[20][20] & 0xF8, 0xF8) << "upper bits untouched";
  }
}

TEST(ComputePassCounts, SkipsBackgroundAndPixelsNearSingularPoints) {
  // On a uniform image the count would be 4 everywhere, so each 0 below comes from a skip rule.
  // Pixels are skipped while their squared distance to the singular point is under 9.
  RowImage image = testing::Blank(40, 40, 100);
  RowImage d = testing::Directions(40, 40, 0);
  d[5][5] |= 0x80;
  RowImage counts = testing::Blank(40, 40, 0);
  SingularList singular;
  singular.Add(20, 20, 0, kCoreType);
  ComputePassCounts(40, 40, image.rows(), d.rows(), counts.rows(), singular, 12, {0, 4, 30, 20});
  EXPECT_EQ(counts[5][5], 0) << "background";
  EXPECT_EQ(counts[20][22], 0) << "squared distance 4";
  EXPECT_EQ(counts[22][22], 0) << "squared distance 8";
  EXPECT_EQ(counts[23][20], 4) << "squared distance 9";
  EXPECT_EQ(d[5][5] & 0x80, 0x80) << "bit 7 kept";
}

TEST(SmoothAdaptive, FiltersEachPixelAsOftenAsItsCount) {
  RowImage image = MakeImage(30, 1, [](int x, int) { return x == 15 ? 255 : 0; });
  RowImage d = testing::Directions(30, 1, 0);
  // The lower bits hold a count of 2 for column 15 alone. Its neighbours stay 0 through both
  // passes, so the second pass sees just the 23 left by the first and truncates 23 / 11 to 2.
  RowImage counts = MakeImage(30, 1, [](int x, int) { return x == 15 ? 0xF0 | 2 : 0; });
  SmoothAdaptive(30, 1, image.rows(), d.rows(), counts.rows());
  EXPECT_EQ(counts[0][15], 0xF0) << "count used up, upper bits kept";
  EXPECT_EQ(image[0][14], 0) << "count 0: never filtered";
  // Pass 1: 255 / 11 = 23; pass 2: the neighbours are still 0.
  EXPECT_EQ(image[0][15], 23 / 11);
}

}  // namespace
}  // namespace engine
