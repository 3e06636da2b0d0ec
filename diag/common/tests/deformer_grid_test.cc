/*
 * Guards the deformer grid's text format and the generated grid that the program reads. The source
 * file has to equal the builder's output byte for byte, and so does the copy found at run time;
 * that copy is then loaded and measured against known values. The remaining tests feed the parser
 * good and malformed text and send a small grid through FormatDeformerGrid and back.
 */
#include "diag/common/deformer_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/common/tests/stand_in_deformer_grid.h"

namespace diag {
namespace {

std::string ReadFile(const std::string& path) {
  // Binary mode keeps line endings as they are, so the comparison is by bytes. A file that cannot
  // be opened yields an empty string, which then differs from the expected text.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(DeformerGridTest, ShippedFileIsTheStandInBuilderOutput) {
  const std::string expected =
      FormatDeformerGrid(testing::BuildStandInDeformerGrid(), testing::kStandInDeformerGridComment);
  EXPECT_EQ(ReadFile(KIT_DIAG_SOURCE_GRID_FILE), expected)
      << "regenerate with: diag_write_stand_in_deformer_grid " << KIT_DIAG_SOURCE_GRID_FILE;
  // The program reads the copy the build puts beside it.
  ASSERT_FALSE(DefaultDeformerGridFile().empty()) << MissingDeformerGridMessage();
  EXPECT_EQ(ReadFile(DefaultDeformerGridFile()), expected);
}

TEST(DeformerGridTest, StandInKeepsTheKnownDescription) {
  const auto grid = LoadDeformerGrid(DefaultDeformerGridFile());
  ASSERT_TRUE(grid.has_value());
  ASSERT_EQ(grid->width, 81);
  ASSERT_EQ(grid->height, 81);
  const auto x = [&](int r, int c) { return grid->x[static_cast<size_t>(r * 81 + c)]; };
  const auto y = [&](int r, int c) { return grid->y[static_cast<size_t>(r * 81 + c)]; };
  // Compares to two decimals as whole numbers: 2543.63 becomes 254363, so float noise further down
  // does not matter.
  const auto hundredths = [](float v) { return std::lround(v * 100.0); };

  // Row 0 of grid X starts and ends as known, to two decimals.
  const double row0_first[] = {-33.70, -0.91, 31.87, 64.61, 97.29};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(hundredths(x(0, c)), std::lround(row0_first[c] * 100)) << c;
  EXPECT_EQ(hundredths(x(0, 80)), 254363);

  // Row 40 of grid Y lies within 744.02..744.97, symmetric about column 40,
  // and reaches both ends.
  float low = 1e9f, high = -1e9f;
  for (int c = 0; c < 81; ++c) {
    EXPECT_FLOAT_EQ(y(40, c), y(40, 80 - c)) << c;
    low = std::min(low, y(40, c));
    high = std::max(high, y(40, c));
  }
  EXPECT_EQ(hundredths(low), 74402);
  EXPECT_EQ(hundredths(high), 74497);

  // Ranges and steps: X about -35..2545 in steps of about 32.7, Y about
  // -24.5 (row 0) to 1523 (row 80) in steps of about 19.
  for (int r = 0; r < 81; ++r) {
    EXPECT_NEAR(x(r, 0), -34.0, 4.0);
    EXPECT_NEAR(x(r, 80), 2544.0, 4.0);
    for (int c = 0; c < 80; ++c) {
      // A step above 0 also means that columns keep their order and the grid does not fold. ASSERT
      // stops at the first bad step, where EXPECT could report up to 81 x 80 = 6480.
      ASSERT_GT(x(r, c + 1) - x(r, c), 31.0f) << r << "," << c;
      ASSERT_LT(x(r, c + 1) - x(r, c), 33.5f) << r << "," << c;
    }
  }
  for (int c = 0; c < 81; ++c) {
    EXPECT_NEAR(y(0, c), -24.5, 4.0);
    EXPECT_NEAR(y(80, c), 1523.0, 4.0);
    for (int r = 0; r < 80; ++r) {
      ASSERT_GT(y(r + 1, c) - y(r, c), 18.5f) << r << "," << c;
      ASSERT_LT(y(r + 1, c) - y(r, c), 20.5f) << r << "," << c;
    }
  }
  EXPECT_FLOAT_EQ(y(0, 40), -24.5f);
  EXPECT_FLOAT_EQ(y(80, 40), 1523.0f);
}

// The blank after the last value lets a caller append one more token: good + "7" holds 33 values,
// not a longer last one.
std::string Values(int count, const char* value) {
  std::string text;
  for (int k = 0; k < count; ++k) text += std::string(value) + " ";
  return text;
}

TEST(DeformerGridTest, ParserRefusesMalformedText) {
  // A 4 x 4 grid takes 32 values, 16 for X followed by 16 for Y.
  const std::string good = "4 4\n" + Values(32, "1.5");
  const struct {
    const char* reason;
    std::string text;
    bool parses;
  } cases[] = {
      {"well formed", good, true},
      {"comments and blank lines anywhere",
       "# grid\n\n4 4 # size\n" + Values(16, "-2") + "# y\n" + Values(16, "3e2"), true},
      {"empty", "", false},
      {"one value short", "4 4\n" + Values(31, "1"), false},
      {"one value left over", good + "7", false},
      {"size below 4", "3 4\n" + Values(24, "1"), false},
      {"size beyond the bound", "4 1025\n", false},
      {"negative size", "-4 4\n", false},
      {"size not a number", "four 4\n" + Values(32, "1"), false},
      {"not a number", "4 4\n" + Values(31, "1") + "nan", false},
      {"infinity", "4 4\n" + Values(31, "1") + "inf", false},
      {"huge coordinate", "4 4\n" + Values(31, "1") + "1e30", false},
      {"garbage after a number", "4 4\n" + Values(31, "1") + "1.5x", false},
      {"size with a fraction", "4.5 4\n" + Values(32, "1"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(ParseDeformerGrid(c.text).has_value(), c.parses);
  }
}

TEST(DeformerGridTest, FormatRoundTrips) {
  DeformerGrid grid;
  grid.width = 5;
  grid.height = 4;
  for (int k = 0; k < 20; ++k) {
    // Multiples of 1/4 and 1/2 are exact in binary and short in decimal, so equality without
    // tolerance is fair after the trip through text. The unequal sides, 5 and 4, would show a swap
    // of width and height.
    grid.x.push_back(static_cast<float>(k) * 1.25f - 3.0f);
    grid.y.push_back(static_cast<float>(k) * -0.5f + 1000.0f);
  }
  // The comment text has two lines; if the second were written without its own mark, the parser
  // would take it for the size line and refuse.
  const auto parsed = ParseDeformerGrid(FormatDeformerGrid(grid, "two\ncomment lines"));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->width, 5);
  EXPECT_EQ(parsed->height, 4);
  EXPECT_EQ(parsed->x, grid.x);
  EXPECT_EQ(parsed->y, grid.y);
  EXPECT_FALSE(LoadDeformerGrid("/nonexistent/grid.txt").has_value());
}

}  // namespace
}  // namespace diag
