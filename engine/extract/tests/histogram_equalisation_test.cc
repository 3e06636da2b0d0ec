/*
 * Checks the cleaning of block flags and the equalisation of textured blocks on small inputs whose
 * results can be worked out by hand. Flags are drawn as text, turned into a row-major byte array,
 * cleaned in place and compared with a second drawing. The equalisation tests let the call rewrite
 * an image through its row pointers and then read pixels back. The tests share no state, so their
 * order is free.
 */
#include "engine/extract/histogram_equalisation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/extract/tests/test_images.h"

namespace engine {
namespace {

// Joins the rows without padding, so the rows of a drawing must be equally long, or index y *
// across + x hits the wrong cell. Any character but '#' counts as unflagged.
std::vector<uint8_t> Grid(const std::vector<std::string>& rows) {
  std::vector<uint8_t> flags;
  for (const std::string& r : rows) {
    for (char c : r) flags.push_back(c == '#' ? 1 : 0);
  }
  return flags;
}

struct CleanCase {
  std::vector<std::string> before;
  std::vector<std::string> after;
  const char* reason;
};

TEST(CleanBlockFlags, CleansToOneSolidArea) {
  // In the first drawing the 9-cell square outlasts the 4-cell one and grows by a cell on each
  // side, from 3 x 3 to 5 x 5.
  const CleanCase cases[] = {
      {{"..........", ".###......", ".###......", ".###......", "..........", "..........",
        "......##..", "......##.."},
       {"#####.....", "#####.....", "#####.....", "#####.....", "#####.....", "..........",
        "..........", ".........."},
       "the smaller group goes, the larger one is dilated"},
      {{"........", ".####...", ".#..#...", ".####...", "......#.", "......#.", "........"},
       {"######..", "######..", "######..", "######..", "######..", "........", "........"},
       "a pair with one neighbour each is dropped; the ring is filled"},
      {{"......", "......", "......"}, {"......", "......", "......"}, "nothing flagged"},
  };
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<uint8_t> flags = Grid(c.before);
    const int across = static_cast<int>(c.before[0].size());
    CleanBlockFlags(flags.data(), across, static_cast<int>(c.before.size()));
    EXPECT_EQ(flags, Grid(c.after));
  }
}

TEST(CleanBlockFlags, FillsACellSurroundedOnThreeSides) {
  std::vector<uint8_t> flags = Grid({
      ".......",
      ".##.##.",
      ".#####.",
      ".#####.",
      ".......",
  });
  CleanBlockFlags(flags.data(), 7, 5);
  // Row 1, column 3: flagged to the left, right and below, open above.
  EXPECT_EQ(flags[1 * 7 + 3], 1);
}

TEST(EqualiseTexturedBlocks, LeavesAnImageWithoutTextureUnchanged) {
  ExtractorContext ctx;
  // x + y reaches 126, so the whole ramp spans just 100..107.
  RowImage image = testing::MakeImage(64, 64, [](int x, int y) { return 100 + (x + y) / 16; });
  const RowImage before = image.Clone();
  EqualiseTexturedBlocks(&ctx, 64, 64, image.rows());
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(image[y][x], before[y][x]);
  }
}

TEST(EqualiseTexturedBlocks, StretchesTheTexturedAreaOnly) {
  ExtractorContext ctx;
  ctx.textureThreshold = 8;
  // Low-contrast ridges (110..150) in the middle, flat 200 around them.
  RowImage image = testing::MakeImage(96, 96, [](int x, int y) {
    const bool inside = x >= 24 && x < 72 && y >= 24 && y < 72;
    return inside ? 130 + ((x / 3) % 2 ? 20 : -20) : 200;
  });
  EqualiseTexturedBlocks(&ctx, 96, 96, image.rows());
  // Flagged: blocks 3..8 dilated to 2..9. Their histogram holds 1152 pixels
  // of 110, 1152 of 150 and 1792 of 200: levels 71, 143 and 255.
  EXPECT_EQ(image[48][48], 71) << "dark stripe";
  // The level is the cumulative share times 255, rounded down: 1152 / 4096 gives 71, 2304 / 4096
  // gives 143.
  EXPECT_EQ(image[48][51], 143) << "bright stripe";
  EXPECT_EQ(image[18][18], 255) << "flat pixel inside the dilated area";
  EXPECT_EQ(image[2][2], 200) << "outside the area";
}

}  // namespace
}  // namespace engine
