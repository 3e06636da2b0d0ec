// The block quality map: background, clean ridges and the level losses.
#include "scanner_api/nfiq/block_quality_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scanner_api/nfiq/tests/synthetic_prints.h"

namespace scanner_api::nfiq {
namespace {

// A multiple of 8, so the image splits into 16 x 16 whole blocks with no partial one at the edges.
constexpr int kSide = 128;

// Straight ridges of period 8 across the whole image, in full contrast
// (`amplitude` 127) or fainter.
std::vector<uint8_t> Stripes(int amplitude) {
  std::vector<uint8_t> image(kSide * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // The ridges run diagonally, as x + y is constant along them. Amplitude 100 gives pixels of
      // 228 and 28; 127 gives 255 and 1, the most that fits a byte without wrapping.
      image[y * kSide + x] = static_cast<uint8_t>(128 + ((x + y) % 8 < 4 ? amplitude : -amplitude));
    }
  }
  return image;
}

int CountLevel(const BlockQualityMap& map, int level) {
  int n = 0;
  for (const uint8_t l : map.levels) n += l == level;
  return n;
}

TEST(BlockQualityMapTest, FlatImageIsAllBackground) {
  const std::vector<uint8_t> flat(kSide * kSide, 200);
  const BlockQualityMap map = BuildBlockQualityMap(flat.data(), kSide, kSide);
  EXPECT_EQ(map.width, kSide / 8);
  EXPECT_EQ(map.height, kSide / 8);
  EXPECT_EQ(CountLevel(map, 0), map.width * map.height);
}

TEST(BlockQualityMapTest, ClearRidgesInsideTheImageGetTheBestLevel) {
  const std::vector<uint8_t> image = Stripes(100);
  const BlockQualityMap map = BuildBlockQualityMap(image.data(), kSide, kSide);
  // The image border is the foreground's edge, one level down (corners,
  // with too few clear neighbours, are background); inside, 4.
  for (int by = 1; by + 1 < map.height; ++by) {
    for (int bx = 1; bx + 1 < map.width; ++bx) {
      EXPECT_EQ(map.levels[by * map.width + bx], 4) << bx << "," << by;
    }
  }
  // Index 5 is column 5 of the top row, an edge block away from the corners; index 0 is the top
  // left corner.
  EXPECT_EQ(map.levels[5], 3);
  EXPECT_EQ(map.levels[0], 0);
}

TEST(BlockQualityMapTest, FaintRidgesLoseALevel) {
  const std::vector<uint8_t> image = Stripes(12);
  const BlockQualityMap map = BuildBlockQualityMap(image.data(), kSide, kSide);
  // Block (5, 5) lies well inside the map, so the lost level comes from the contrast and not from
  // the edge: pixels of 140 and 116 spread by only 12.
  EXPECT_EQ(map.levels[5 * map.width + 5], 3);
}

TEST(BlockQualityMapTest, NoiseRatesLowerThanRidges) {
  std::vector<uint8_t> noise(kSide * kSide);
  uint32_t state = 12345;
  for (uint8_t& p : noise) {
    // A linear congruential generator with a fixed seed, so each run sees the same noise. The next
    // line takes the top byte because the low bits of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    p = static_cast<uint8_t>(state >> 24);
  }
  const BlockQualityMap map = BuildBlockQualityMap(noise.data(), kSide, kSide);
  EXPECT_EQ(CountLevel(map, 4), 0);
}

TEST(BlockQualityMapTest, ImagesSmallerThanABlockGiveNoMap) {
  const std::vector<uint8_t> tiny(7 * 7, 0);
  const BlockQualityMap map = BuildBlockQualityMap(tiny.data(), 7, 7);
  EXPECT_EQ(map.width, 0);
  EXPECT_TRUE(map.levels.empty());
  // Pixel (3, 3) lies inside the image but the map has no blocks, so the lookup must give 0
  // without indexing the empty levels.
  EXPECT_EQ(map.LevelAt(3, 3), 0);
}

TEST(BlockQualityMapTest, SyntheticImpressionIsMostlyGood) {
  const testing::GrayPrint print = testing::SyntheticPrint(11, "clean");
  const BlockQualityMap map = BuildBlockQualityMap(print.pixels.data(), print.width, print.height);
  const int good = CountLevel(map, 3) + CountLevel(map, 4);
  const int foreground = map.width * map.height - CountLevel(map, 0);
  ASSERT_GT(foreground, 0);
  // The integer division rounds down, so a share of 69.9 percent fails. The assertion above keeps
  // it from dividing by zero.
  EXPECT_GE(good * 100 / foreground, 70);
}

}  // namespace
}  // namespace scanner_api::nfiq
