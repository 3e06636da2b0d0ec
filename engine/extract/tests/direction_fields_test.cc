/*
 * Checks direction estimation and foreground segmentation on drawn images whose answer is known.
 * Gratings of a given angle go through the pixel, block and grid fields, and the resulting codes
 * are compared with a small tolerance. The pixel fields overwrite their input image with the
 * weakness, so the tests read the same image as input before the call and as output after it. The
 * segmentation tests use hand-made weakness fields instead.
 */
#include "engine/extract/direction_fields.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/extract/tests/test_images.h"

namespace engine {
namespace {

using testing::Grating;

// Codes wrap around at 120, so 119 and 1 are 2 apart, not 118. The largest possible distance is
// 60, a right angle.
int CodeDistance(int a, int b) {
  const int d = std::abs(a - b) % 120;
  return d > 60 ? 120 - d : d;
}

TEST(EstimateDirection, RuleOnHandPickedSums) {
  struct Case {
    DirectionSums sums;
    int code;
    int weakness;
    const char* reason;
  };
  // The code follows the direction with the smallest sum. Equal sums leave no minimum to pick, so
  // they must give code 127 with full weakness.
  const Case cases[] = {
      {{0, 71, 100, 71}, 0, 0, "no change along x: horizontal ridges"},
      {{100, 71, 0, 71}, 60, 0, "no change along y: vertical ridges"},
      {{71, 0, 71, 100}, 30, 0, "no change along 45 degrees"},
      {{50, 50, 50, 50}, 127, 255, "no preferred direction"},
      {{0, 0, 0, 0}, 127, 255, "flat"},
  };
  for (const Case& c : cases) {
    const DirectionEstimate e = EstimateDirection(c.sums);
    EXPECT_EQ(e.code, c.code) << c.reason;
    EXPECT_EQ(e.weakness, c.weakness) << c.reason;
  }
}

TEST(PixelDirectionField, GratingsGiveTheirDirectionWithLowWeakness) {
  for (const double degrees : {0.0, 30.0, 45.0, 90.0, 135.0, 160.0}) {
    SCOPED_TRACE(degrees);
    RowImage image = Grating(64, 64, degrees, 9);
    RowImage d(64, 64);
    PixelDirectionField(64, 64, image.rows(), d.rows(), 12, 19);
    // One code is 1.5 degrees, rounded to the nearest: 160 degrees gives 106.67 and so 107. The
    // tolerance of 2 codes is 3 degrees.
    const int expected = static_cast<int>(degrees / 1.5 + 0.5) % 120;
    EXPECT_LE(CodeDistance(d[32][32], expected), 2);
    EXPECT_LT(image[32][32], 60) << "weakness written into the image";
  }
}

TEST(PixelDirectionField, UniformImageHasNoDirection) {
  RowImage image = testing::Blank(40, 40, 90);
  RowImage d(40, 40);
  PixelDirectionField(40, 40, image.rows(), d.rows(), 12, 19);
  PixelDirectionFieldNormalised(40, 40, image.rows(), d.rows(), 12, 23);
  for (int y = 0; y < 40; y += 7) {
    for (int x = 0; x < 40; x += 7) {
      EXPECT_EQ(d[y][x], kNoDirection);
      EXPECT_EQ(image[y][x], 255);
    }
  }
}

// Contrast and direction are judged apart: the weakness is forced to 255 while the code still
// matches the grating.
TEST(PixelDirectionField, FaintRidgesFailTheContrastFloor) {
  RowImage faint = Grating(64, 64, 0, 9, 3);
  RowImage d(64, 64);
  PixelDirectionField(64, 64, faint.rows(), d.rows(), 12, 19);
  EXPECT_EQ(faint[32][32], 255);
  EXPECT_LE(CodeDistance(d[32][32], 0), 2) << "the code is kept";
}

// Pixel (1, 1) has most of its window outside the image, yet must still get a direction and a
// weakness below 255.
TEST(PixelDirectionFieldNormalised, BorderPixelsKeepTheirDirection) {
  RowImage image = Grating(64, 64, 90, 9);
  RowImage d(64, 64);
  PixelDirectionFieldNormalised(64, 64, image.rows(), d.rows(), 12, 23);
  EXPECT_LE(CodeDistance(d[1][1], 60), 2);
  EXPECT_LT(image[1][1], 255) << "clipped windows are scaled to a full window";
}

TEST(BlockDirectionField, MatchesTheGratingPerBlock) {
  RowImage image = Grating(96, 80, 45, 8);
  // Blocks of 16 pixels cover 96 x 80 exactly as 6 x 5; code 30 is 45 degrees.
  std::vector<uint8_t> codes(6 * 5), weakness(6 * 5);
  BlockDirectionField(96, 80, image.rows(), 6, 5, 16, codes.data(), weakness.data(), 17);
  for (size_t i = 0; i < codes.size(); ++i) {
    EXPECT_LE(CodeDistance(codes[i], 30), 2) << i;
    EXPECT_LT(weakness[i], 100) << i;
  }
}

TEST(GridDirectionField, CorrectsOutliersTowardTheCoarseDirection) {
  // A grating at 0 degrees with cells 2..4 painted as a 90-degree grating:
  // cell (3, 3) sees only the painted cells and keeps 60, its coarse window
  // is mostly 0 degrees, so the corrected code takes 0.
  RowImage image = Grating(128, 128, 0, 8);
  RowImage patch = Grating(128, 128, 90, 8);
  // Pixels 32 to 79 are exactly cells 2 to 4 of 16 pixels each.
  for (int y = 32; y < 80; ++y) {
    for (int x = 32; x < 80; ++x) image[y][x] = patch[y][x];
  }
  const int n = 8;
  std::vector<uint8_t> codes(n * n), corrected(n * n), weakness(n * n);
  GridDirectionField(128, 128, image.rows(), n, n, 16, codes.data(), corrected.data(),
                     weakness.data(), 17);
  EXPECT_LE(CodeDistance(codes[0], 0), 2);
  EXPECT_LE(CodeDistance(corrected[3 * n + 3], 0), 2);
  // The uncorrected code must still show the patch; otherwise the check on the corrected code
  // would prove nothing.
  EXPECT_GT(CodeDistance(codes[3 * n + 3], 0), 15);
}

TEST(SegmentBlocks, MarksBlocksWithFewClearNeighbours) {
  // 5 x 3 weakness field: a clear 3 x 3 area on the left, weak on the right.
  const std::vector<uint8_t> weakness = {10, 10, 10, 250, 250,  //
                                         10, 10, 10, 250, 250,  //
                                         10, 10, 10, 250, 250};
  std::vector<uint8_t> codes(15, 20);
  // With the limit 207, blocks of weakness 10 are clear and those of 250 are not. The cases show
  // that 6 clear blocks in the 3 x 3 window keep a block and 4 do not.
  SegmentBlocks(5, 3, codes.data(), weakness.data(), 207);
  struct Case {
    int x, y;
    uint8_t expected;
    const char* reason;
  };
  // Block (2, 1) sees columns 1 to 3, of which 1 and 2 are clear: 2 x 3 = 6.
  const Case cases[] = {
      {1, 1, 20, "all 9 blocks of its window are clear"},
      {0, 0, 255, "corner: its clipped window holds only 4 clear blocks"},
      {1, 0, 20, "top edge: 6 clear"},
      {2, 1, 20, "6 clear blocks"},
      {3, 1, 255, "3 clear blocks"},
      {4, 2, 255, "no clear block"},
  };
  for (const Case& c : cases) EXPECT_EQ(codes[c.y * 5 + c.x], c.expected) << c.reason;
}

// The foreground flag is bit 0x80 of the direction byte and the code sits in the lower seven bits,
// so the checks mask them separately.
TEST(SegmentPixels, KeepsTheTexturedSquareAndPixelsNearSingularPoints) {
  // Weakness low inside x, y in 40..119, high elsewhere.
  RowImage weakness = testing::MakeImage(
      160, 160, [](int x, int y) { return x >= 40 && x < 120 && y >= 40 && y < 120 ? 20 : 250; });
  RowImage d = testing::Directions(160, 160, 10);
  SingularList singular;
  // The core lies in the weak area at (10, 150): column 14 is 4 pixels away and kept, column 30 is
  // 20 away and not.
  singular.Add(10, 150, 0, kCoreType);
  const int mean = SegmentPixels(160, 160, d.rows(), weakness.rows(), singular, 16, 196);
  EXPECT_EQ(d[80][80] & 0x80, 0) << "inside the square";
  EXPECT_EQ(d[40][40] & 0x80, 0x80) << "a corner sees less than half clear";
  EXPECT_EQ(d[80][44] & 0x80, 0) << "near the edge more than half is clear";
  EXPECT_EQ(d[5][5] & 0x80, 0x80) << "far outside";
  EXPECT_EQ(d[150][14] & 0x80, 0) << "within 16 pixels of the core";
  EXPECT_EQ(d[150][30] & 0x80, 0x80) << "farther from the core";
  EXPECT_EQ(d[80][80] & 0x7F, 10) << "codes are kept";
  // Foreground windows near the square's edge mix both levels, so the mean lies strictly between
  // them.
  EXPECT_GT(mean, 20);
  EXPECT_LT(mean, 250);
}

// With no foreground pixel there is nothing to average, and the result must be the weakest value.
TEST(SegmentPixels, NoForegroundGives255) {
  RowImage weakness = testing::Blank(50, 50, 255);
  RowImage d = testing::Directions(50, 50, 0);
  EXPECT_EQ(SegmentPixels(50, 50, d.rows(), weakness.rows(), SingularList{}, 16, 196), 255);
}

}  // namespace
}  // namespace engine
