/*
 * Checks the built-in 32 x 32 deformer grid against known corner values, for strictly rising
 * coordinates, and for surviving a trip through its text format. Each test builds the grid afresh
 * and shares no state with the others. The x and y tables are flat and row by row, and a small
 * helper turns a row and column into an index.
 */
#include "diag/tarnholt/g1_stand_in_grid.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace diag::tarnholt {
namespace {

float At(const std::vector<float>& table, int row, int column) {
  return table[static_cast<size_t>(row * kG1GridSize + column)];
}

TEST(TarnholtG1StandInGridTest, PassesThroughTheKnownRows) {
  const DeformerGrid grid = BuildG1StandInGrid();
  ASSERT_EQ(grid.width, 32);
  ASSERT_EQ(grid.height, 32);
  ASSERT_EQ(grid.x.size(), 1024u);
  ASSERT_EQ(grid.y.size(), 1024u);
  constexpr float kTolerance = 0.01f;
  EXPECT_NEAR(At(grid.x, 0, 0), -37.66f, kTolerance);
  EXPECT_NEAR(At(grid.x, 0, 31), 933.17f, kTolerance);
  // The step follows from the row's ends: (933.17 + 37.66) / 31 is about 31.32, so this shows the
  // columns are close to evenly spaced at the left edge.
  EXPECT_NEAR(At(grid.x, 0, 1) - At(grid.x, 0, 0), 31.3f, 0.1f);
  EXPECT_NEAR(At(grid.x, 31, 0), 31.49f, kTolerance);
  EXPECT_NEAR(At(grid.x, 31, 31), 868.36f, kTolerance);
  EXPECT_NEAR(At(grid.y, 0, 0), -20.00f, kTolerance);
  EXPECT_NEAR(At(grid.y, 0, 31), -20.00f, kTolerance);
  EXPECT_NEAR(At(grid.y, 31, 0), 572.61f, kTolerance);
  // Row middles: between the ends and the known middle values.
  for (int column = 0; column < 32; ++column) {
    EXPECT_GE(At(grid.y, 0, column), -20.00f - kTolerance);
    EXPECT_LE(At(grid.y, 0, column), -18.54f + kTolerance);
    EXPECT_GE(At(grid.y, 31, column), 572.39f - kTolerance);
    EXPECT_LE(At(grid.y, 31, column), 572.61f + kTolerance);
  }
}

TEST(TarnholtG1StandInGridTest, MonotoneAlongRowsAndColumns) {
  const DeformerGrid grid = BuildG1StandInGrid();
  for (int row = 0; row < 32; ++row) {
    for (int column = 0; column < 32; ++column) {
      if (column > 0) {
        // Strict comparison matters: two equal neighbours would be a cell of no width.
        EXPECT_GT(At(grid.x, row, column), At(grid.x, row, column - 1));
      }
      if (row > 0) {
        EXPECT_GT(At(grid.y, row, column), At(grid.y, row - 1, column));
      }
    }
  }
}

TEST(TarnholtG1StandInGridTest, SurvivesTheGridFileRoundTrip) {
  const DeformerGrid grid = BuildG1StandInGrid();
  const auto parsed = ParseDeformerGrid(FormatDeformerGrid(grid, "G1 stand-in"));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->width, 32);
  // Compared with a tolerance because the values pass through text, which may round them.
  EXPECT_NEAR(parsed->x[5], grid.x[5], 0.001f);
}

}  // namespace
}  // namespace diag::tarnholt
