/*
 * Checks the pixel filters, binarisers and ridge density measures on synthetic images, against a
 * brute-force mean or values worked out by hand. Many of the calls overwrite the plane they read,
 * so a test clones an image it needs again; ContrastStretch and BinariseTwoMeans leave their
 * result in the second plane. Direction planes hold one code per pixel, with bit 0x80 set for
 * background.
 */
#include "engine/extract/image_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/extract/tests/test_images.h"

namespace engine {
namespace {

using testing::MakeImage;

// Uses raw generator output modulo 256, because the standard fixes the mt19937 sequence but not
// the results of the distribution classes; a seed thus gives the same values with any library.
RowImage RandomImage(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  return MakeImage(width, height, [&](int, int) { return static_cast<int>(rng() % 256); });
}

// Straightforward clipped window mean for comparison.
int BruteMean(const RowImage& image, int x, int y, int radius) {
  // n counts only pixels inside the image: a corner with radius 1 divides by 4, not 9. The
  // division truncates, and the filter has to match that exactly.
  int sum = 0, n = 0;
  for (int yy = std::max(y - radius, 0); yy <= std::min(y + radius, image.height() - 1); ++yy) {
    for (int xx = std::max(x - radius, 0); xx <= std::min(x + radius, image.width() - 1); ++xx) {
      sum += image[yy][xx];
      ++n;
    }
  }
  return sum / n;
}

TEST(MeanFilterImage, InPlaceResultEqualsTheClippedWindowMean) {
  struct Case {
    int width, height, radius;
    const char* reason;
  };
  const Case cases[] = {
      {23, 17, 1, "3 x 3"},
      {40, 30, 16, "window larger than half the image"},
      {5, 40, 16, "window wider than the image"},
      {1, 1, 3, "single pixel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const RowImage original = RandomImage(c.width, c.height, 7);
    RowImage image = original.Clone();
    MeanFilterImage(c.width, c.height, image.rows(), c.radius);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x)
        ASSERT_EQ(image[y][x], BruteMean(original, x, y, c.radius)) << x << "," << y;
    }
  }
}

TEST(ImageFilters, ConstantImageEdgeCases) {
  RowImage image = testing::Blank(30, 30, 77);
  RowImage mean = testing::Blank(30, 30, 77);
  ContrastStretch(30, 30, image.rows(), mean.rows(), 16);
  EXPECT_EQ(mean[15][15], 77) << "no deviation: the pixel is kept";
  RowImage local = testing::Blank(30, 30, 77);
  BinariseLocalMean(30, 30, local.rows(), 5);
  // On a constant image the pixel equals its local mean, and this tie goes to white.
  EXPECT_EQ(local[3][20], 255);
  RowImage two(30, 30);
  BinariseTwoMeans(30, 30, image.rows(), two.rows(), 3, 7);
  EXPECT_EQ(two[3][20], 255);
  RowImage directions = testing::Directions(30, 30, 0);
  EXPECT_EQ(RidgeDensityKey(30, 30, local.rows(), directions.rows()), 0);
}

TEST(ContrastStretch, SpreadsAroundTheLocalMean) {
  // Values 100 and 120 in stripes: the mean is 110 with deviation 10, so
  // the stripes go to 0 and 255.
  RowImage image = MakeImage(40, 40, [](int x, int) { return x % 2 ? 100 : 120; });
  RowImage mean = MakeImage(40, 40, [](int, int) { return 110; });
  ContrastStretch(40, 40, image.rows(), mean.rows(), 16);
  EXPECT_EQ(mean[20][21], 0);
  EXPECT_EQ(mean[20][20], 255);
}

TEST(MajoritySmooth, FiveOfNineWhiteMakeWhiteAndTheBorderIsWhite) {
  struct Case {
    int white;
    uint8_t expected;
  };
  for (const Case& c : {Case{4, 0}, Case{5, 255}, Case{9, 255}, Case{0, 0}}) {
    RowImage image = testing::Blank(5, 5, 0);
    // Fills the 3 x 3 block around (2, 2) row by row; the centre comes fifth and counts in its own
    // vote.
    for (int i = 0; i < c.white; ++i) image[1 + i / 3][1 + i % 3] = 255;
    MajoritySmooth(5, 5, image.rows());
    EXPECT_EQ(image[2][2], c.expected) << c.white << " white";
    // This pixel starts black in all four cases, so the 255 comes from the border rule, not from
    // the vote.
    EXPECT_EQ(image[0][2], 255);
    EXPECT_EQ(image[2][4], 255);
  }
}

TEST(EdgeDensity, WeightsByDirectionAndIgnoresBackground) {
  RowImage stripes = MakeImage(40, 40, [](int x, int) { return (x / 3) % 2 ? 255 : 0; });
  struct Case {
    uint8_t code;
    int expected_min, expected_max;
    const char* reason;
  };
  // Stripes are 3 wide and their two outer columns touch a boundary: 2/3 of 255 is 170, and 78 %
  // of that is about 133.
  const Case cases[] = {
      {127, 0, 0, "no direction: density 0"},
      {0, 160, 180, "two of three columns are boundaries: 170 x 100 %"},
      {30, 125, 140, "diagonal weight 78 %"},
      {0x80, 0, 0, "all background: no foreground in the window"},
  };
  for (const Case& c : cases) {
    RowImage binary = stripes.Clone();
    RowImage directions = testing::Directions(40, 40, c.code);
    EdgeDensity(40, 40, binary.rows(), directions.rows(), 16);
    EXPECT_GE(binary[20][20], c.expected_min) << c.reason;
    EXPECT_LE(binary[20][20], c.expected_max) << c.reason;
  }
}

TEST(DensityWeight, FallsFromTheAxesToTheDiagonals) {
  struct Case {
    int code, weight;
  };
  // The weights repeat after 60 codes: 100 at 0 and 60, 78 at 30 and 90. Codes 120 and 127 stand
  // for no direction and weigh 0.
  for (const Case& c : {Case{0, 100}, Case{30, 78}, Case{31, 78}, Case{59, 100}, Case{60, 100},
                        Case{90, 78}, Case{119, 100}, Case{120, 0}, Case{127, 0}}) {
    EXPECT_EQ(DensityWeight(c.code), c.weight) << c.code;
  }
}

TEST(BinariseThreeWindows, DensityChoosesTheWindow) {
  // A dark line at x = 10 in a bright image: a pixel 5 columns away sees it
  // only in the large window (radius 7), so only low density turns it dark.
  RowImage image = MakeImage(30, 30, [](int x, int) { return x == 10 ? 0 : x == 15 ? 200 : 210; });
  struct Case {
    uint8_t density;
    uint8_t expected;
    const char* reason;
  };
  // Radius 3 covers columns 12..18 with mean 1460 / 7 = 208, so 200 falls below it. Radius 7
  // covers columns 8..22 with mean 2930 / 15 = 195, so 200 lies above.
  const Case cases[] = {
      {200, 0, "dense: radius 3 sees only the bright surroundings, 200 is below their mean"},
      {20, 255, "sparse: radius 7 includes the dark line, 200 is above the mean"},
  };
  for (const Case& c : cases) {
    RowImage work = image.Clone();
    RowImage density = testing::Blank(30, 30, c.density);
    BinariseThreeWindows(30, 30, work.rows(), density.rows(), ThreeWindowSettings{});
    EXPECT_EQ(work[15][15], c.expected) << c.reason;
  }
}

TEST(RidgeDensityKey, GrowsWithRidgeFrequency) {
  // period is the width of one stripe, half a ridge cycle: 3, 5 and 8 put 21, 12 and 7 edges in a
  // 64-pixel row.
  auto key_for = [](int period) {
    RowImage binary = MakeImage(64, 64, [&](int x, int) { return (x / period) % 2 ? 255 : 0; });
    RowImage directions = testing::Directions(64, 64, 60);
    return RidgeDensityKey(64, 64, binary.rows(), directions.rows());
  };
  EXPECT_GT(key_for(3), key_for(5));
  EXPECT_GT(key_for(5), key_for(8));
  RowImage tiny = testing::Blank(10, 2, 0);
  RowImage d = testing::Directions(10, 2, 0);
  EXPECT_EQ(RidgeDensityKey(10, 2, tiny.rows(), d.rows()), 0) << "fewer than three rows";
}

TEST(WhitenBackground, OnlyBackgroundPixelsChange) {
  RowImage image = testing::Blank(4, 1, 10);
  // Odd columns carry the background bit on top of direction 5 and turn white; even columns have
  // the bare code and keep 10.
  RowImage d = MakeImage(4, 1, [](int x, int) { return x % 2 ? 0x80 | 5 : 5; });
  WhitenBackground(4, 1, image.rows(), d.rows());
  EXPECT_EQ(image[0][0], 10);
  EXPECT_EQ(image[0][1], 255);
}

}  // namespace
}  // namespace engine
