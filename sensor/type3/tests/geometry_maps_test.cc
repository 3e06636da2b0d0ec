/*
 * Checks the geometry that leads from an image pixel to a place in the raw frame, stage by stage:
 * the calibration grid, the spline weights, the scale taken from a device's calibration points,
 * and the finished maps with their resampling. GeometrySettingsFor supplies the settings, Build
 * turns them into one raw column and one raw row per image pixel, and Remap fills the image by
 * reading the frame through those maps. Map rows count from the bottom while frames in memory
 * start at the top, so a test that paints a frame has to flip its rows.
 */
#include "sensor/type3/geometry_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sensor/type3/spline_weights.h"
#include "sensor/type3/standin_grid.h"

namespace sensor::type3 {
namespace {

struct GridAnchor {
  // True picks the column table and false the row table. The anchors listed below are all in GX;
  // GY is checked through its spans instead.
  bool gx;
  int row, column;
  float value;
};

TEST(StandInGrid, ReproducesEveryKnownAnchor) {
  const GridAnchor anchors[] = {
      {true, 0, 0, 156},    {true, 0, 1, 196},    {true, 0, 2, 234},    {true, 0, 3, 273},
      {true, 0, 4, 311},    {true, 0, 5, 349},    {true, 0, 6, 387},    {true, 0, 7, 424},
      {true, 0, 29, 1250},  {true, 0, 30, 1289},  {true, 15, 0, 99},    {true, 15, 1, 142},
      {true, 15, 2, 184.5}, {true, 15, 29, 1304}, {true, 15, 30, 1346}, {true, 30, 0, 9},
      {true, 30, 1, 60},    {true, 30, 2, 109},   {true, 30, 29, 1386}, {true, 30, 30, 1437},
      {true, 0, 15, 723},   {true, 15, 15, 723},  {true, 30, 15, 723},
  };
  const CalibrationGrid& g = StandInGrid();
  for (const GridAnchor& a : anchors) {
    const auto& table = a.gx ? g.gx : g.gy;
    EXPECT_NEAR(table[a.row * kGridSide + a.column], a.value, 1e-3)
        << (a.gx ? "GX" : "GY") << " row " << a.row << " column " << a.column;
  }
  // GY: row 0 within 7..14, row 15 flat at 406, row 30 within 897..911,
  // each span reached at its ends.
  for (int c = 0; c < kGridSide; ++c) {
    EXPECT_GE(g.gy[c], 7.0f);
    EXPECT_LE(g.gy[c], 14.0f);
    EXPECT_FLOAT_EQ(g.gy[15 * kGridSide + c], 406.0f);
    EXPECT_GE(g.gy[30 * kGridSide + c], 897.0f);
    EXPECT_LE(g.gy[30 * kGridSide + c], 911.0f);
  }
  // Rows 0 and 30 bow the same way: column 15, the middle, holds the lowest value and the edge
  // columns the highest.
  EXPECT_FLOAT_EQ(g.gy[15], 7.0f);
  EXPECT_FLOAT_EQ(g.gy[0], 14.0f);
  EXPECT_FLOAT_EQ(g.gy[30 * kGridSide + 15], 897.0f);
  EXPECT_FLOAT_EQ(g.gy[30 * kGridSide + 30], 911.0f);
}

// Columns must rise strictly along a row and rows strictly down a column; a step back would fold
// the picture over itself. The width grows from 1289 - 156 = 1133 in row 0 to 1437 - 9 = 1428 in
// row 30.
TEST(StandInGrid, IsMonotoneAndWithinTheKnownRanges) {
  const CalibrationGrid& g = StandInGrid();
  const auto [gx_min, gx_max] = std::minmax_element(g.gx.begin(), g.gx.end());
  const auto [gy_min, gy_max] = std::minmax_element(g.gy.begin(), g.gy.end());
  EXPECT_NEAR(*gx_min, 9.0f, 1e-3);
  EXPECT_NEAR(*gx_max, 1437.0f, 1e-3);
  EXPECT_NEAR(*gy_min, 7.0f, 1e-3);
  EXPECT_NEAR(*gy_max, 911.0f, 1e-3);
  for (int r = 0; r < kGridSide; ++r) {
    for (int c = 0; c + 1 < kGridSide; ++c) {
      EXPECT_LT(g.gx[r * kGridSide + c], g.gx[r * kGridSide + c + 1]) << r << "," << c;
    }
  }
  for (int r = 0; r + 1 < kGridSide; ++r) {
    for (int c = 0; c < kGridSide; ++c) {
      EXPECT_LT(g.gy[r * kGridSide + c], g.gy[(r + 1) * kGridSide + c]) << r << "," << c;
    }
  }
  // Wider in its last rows than in its first.
  EXPECT_GT(g.gx[30 * kGridSide + 30] - g.gx[30 * kGridSide], g.gx[30] - g.gx[0]);
}

TEST(SplineWeights, SumToOneAndEndAtOne) {
  const SplineWeights& b = CubicSplineWeights();
  for (int i = 0; i < kSplineEntries; ++i) {
    const double sum = b.weight[0][i] + b.weight[1][i] + b.weight[2][i] + b.weight[3][i];
    // Weights that sum to one keep a constant input constant. The tolerance leaves room for the
    // rounding of the four entries to seven digits.
    ASSERT_NEAR(sum, 1.0, 1e-6) << "entry " << i;
  }
  // Entry 10000 is the end of the interval, and the entry after it repeats the same values.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(b.weight[c][10000], b.weight[c][10001]);
  // Seven significant digits.
  EXPECT_EQ(b.weight[0][0], 0.1666667);
  EXPECT_EQ(b.weight[1][0], 0.6666667);
  EXPECT_EQ(b.weight[3][10000], 0.1666667);
  // Entry i stands for t = i / 10000, and the last weight is t cubed over 6: at t = 0.5 that is
  // 0.125 / 6 = 0.02083333.
  EXPECT_EQ(b.weight[3][5000], 0.02083333);
}

struct ScaleCase {
  const char* name;
  int sub_generation;
  CalibrationPoints points;  // all zero: the defaults
  int offset_x, offset_y;
  double d, scale_y;
};

TEST(GeometryScale, FollowsTheCalibrationPoints) {
  const ScaleCase cases[] = {
      {"sub 0 defaults", 0, {}, 0, -5, 1.0, 0.44},
      {"sub 1 defaults", 1, {}, 0, 0, 1.0, 0.445},
      {"sub 2 defaults", 2, {}, 0, 0, 1.0, 0.445},
      {"unknown sub as 0", 7, {}, 0, -5, 1.0, 0.44},
      {"wider, limited", 0, {100, 40, 560, 40, 100, 415, 560, 415}, 5, -3, 1.02, 0.44},
      {"narrower, limited", 0, {130, 38, 520, 38, 130, 413, 520, 413}, 0, -5, 0.98, 0.44},
      {"within the limits", 0, {112, 38, 540, 38, 110, 413, 540, 413}, 1, -5, 429.0 / 430, 0.44},
      {"shifted", 0, {120, 48, 550, 48, 120, 423, 550, 423}, 10, 5, 1.0, 0.44},
  };
  for (const ScaleCase& c : cases) {
    GeometrySettings s = GeometrySettingsFor(c.sub_generation);
    // All-zero points in a case mean that the settings keep the points of their sub-generation.
    if (c.points != CalibrationPoints{}) s.points = c.points;
    const GeometryScale g = ScaleOf(s);
    EXPECT_EQ(g.offset_x, c.offset_x) << c.name;
    EXPECT_EQ(g.offset_y, c.offset_y) << c.name;
    EXPECT_DOUBLE_EQ(g.d, c.d) << c.name;
    EXPECT_DOUBLE_EQ(g.scale_x, c.d * 0.37) << c.name;
    // The table's scale_y is the base factor before d is applied, just as 0.37 is for the columns.
    EXPECT_DOUBLE_EQ(g.scale_y, c.d * c.scale_y) << c.name;
  }
}

class GeometryMapsTest : public testing::Test {
 protected:
  // googletest creates a new fixture for each test, so a test may rebuild the maps or repaint the
  // frame without affecting the others.
  void SetUp() override { maps_.Build(GeometrySettingsFor(0)); }
  GeometryMaps maps_;
  std::vector<uint8_t> raw_ = std::vector<uint8_t>(kRawBytes);
  std::vector<uint8_t> out_ = std::vector<uint8_t>(kImageBytes);
};

TEST_F(GeometryMapsTest, DefaultDeviceLooksAtTheFrameMirroredAndUpright) {
  const auto& x = maps_.x();
  const auto& y = maps_.y();
  for (int i = 0; i < kImageHeight; ++i) {
    for (int c = 0; c < kImageWidth; ++c) {
      const int p = i * kImageWidth + c;
      ASSERT_GE(x[p], 0.0f);
      // Staying below the last column, and below the last row further down, leaves a neighbour on
      // the far side for Remap to blend with.
      ASSERT_LT(x[p], kRawWidth - 1.0f);
      ASSERT_GE(y[p], 0.0f);
      ASSERT_LT(y[p], kRawHeight - 1.0f);
      // Mirrored: the raw column falls as the image column rises; the raw
      // row (from the bottom) rises with the image row.
      if (c > 0) {
        ASSERT_LT(x[p], x[p - 1]) << i << "," << c;
      }
      if (i > 0) {
        ASSERT_GT(y[p], y[p - kImageWidth]) << i << "," << c;
      }
    }
  }
  // The image centre lies near the grid centre's landing point.
  const int centre = (kImageHeight / 2) * kImageWidth + kImageWidth / 2;
  EXPECT_NEAR(x[centre], 325, 25);
  EXPECT_NEAR(y[centre], 221, 25);
}

TEST_F(GeometryMapsTest, RemapSamplesRowsCountedFromTheBottom) {
  // Top half of the raw frame (low rows in memory) white, bottom half black.
  std::fill(raw_.begin(), raw_.begin() + kRawBytes / 2, 255);
  // Memory rows from 240 on are black, which are the rows below 240 when counted from the bottom.
  std::fill(raw_.begin() + kRawBytes / 2, raw_.end(), 0);
  maps_.Remap(raw_.data(), out_.data());
  const auto& y = maps_.y();
  int checked = 0;
  for (int p = 0; p < kImageBytes; ++p) {
    // Positions between 237 and 241 are skipped because they can blend white and black rows. The
    // count of checked pixels keeps the test from passing with hardly anything compared.
    if (y[p] < 237) {
      ASSERT_EQ(out_[p], 0) << p;  // raw row 479 - y lies in the bottom half
      ++checked;
    } else if (y[p] > 241) {
      ASSERT_GE(out_[p], 254) << p;  // single-precision weights may lose the last level
      ++checked;
    }
  }
  EXPECT_GT(checked, kImageBytes / 2);
}

TEST_F(GeometryMapsTest, UniformFrameStaysUniform) {
  std::fill(raw_.begin(), raw_.end(), 200);
  maps_.Remap(raw_.data(), out_.data());
  // Single-precision weights may add up to slightly less than one, and truncation then turns 200
  // into 199.
  for (uint8_t v : out_) ASSERT_TRUE(v == 200 || v == 199) << int(v);
}

TEST_F(GeometryMapsTest, OffFramePixelsReadWhite) {
  GeometrySettings s = GeometrySettingsFor(0);
  // Even indices are the x coordinates of the four points. Moving them together keeps the widths,
  // so the scale is unchanged and only the column offset grows.
  for (int k = 0; k < 8; k += 2) s.points[k] += 200;  // the whole picture 200 columns right
  maps_.Build(s);
  std::fill(raw_.begin(), raw_.end(), 0);
  maps_.Remap(raw_.data(), out_.data());
  int off = 0;
  for (int p = 0; p < kImageBytes; ++p) {
    const bool outside = static_cast<int>(maps_.x()[p]) > kRawWidth - 2;
    // The frame is entirely black, so a 255 can only be the fill for positions off the frame.
    ASSERT_EQ(out_[p], outside ? 255 : 0) << p;
    off += outside;
  }
  // Both kinds of pixel must occur, or one half of the rule would go untested.
  EXPECT_GT(off, 0);
  EXPECT_LT(off, kImageBytes);

  // Never built: every entry points off the frame.
  GeometryMaps unbuilt;
  // The frame is still black from above, so an all-white result cannot have been read from it.
  unbuilt.Remap(raw_.data(), out_.data());
  EXPECT_TRUE(std::all_of(out_.begin(), out_.end(), [](uint8_t v) { return v == 255; }));
}

}  // namespace
}  // namespace sensor::type3
