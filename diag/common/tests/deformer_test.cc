#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "diag/common/deformer_grid.h"
#include "diag/common/is_deformer.h"

namespace diag {
namespace {

// The B-spline weights in closed form.
double Weight(int k, double t) {
  switch (k) {
    case 0:
      return (1 - t) * (1 - t) * (1 - t) / 6;
    case 1:
      return (3 * t * t * t - 6 * t * t + 4) / 6;
    case 2:
      return (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6;
    default:
      return t * t * t / 6;
  }
}

struct Grid {
  int width, height;
  std::vector<float> x, y;
};

template <typename FX, typename FY>
Grid MakeGrid(int width, int height, FX fx, FY fy) {
  Grid grid{width, height, {}, {}};
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      grid.x.push_back(static_cast<float>(fx(r, c)));
      grid.y.push_back(static_cast<float>(fy(r, c)));
    }
  }
  return grid;
}

// Pixel (i, j) = (7 i + 3 j + i j) mod 251: no two neighbours alike.
CISImage Pattern(int width, int height) {
  CISImage image(width, height);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j)
      image.Row(i)[j] = static_cast<unsigned char>((7 * i + 3 * j + i * j) % 251);
  }
  return image;
}

// Bilinear sample in double precision, the rule spelled out: 255 when the
// 2 x 2 cell leaves the image.
int ReferenceSample(const CISImage& in, double x, double y) {
  const int ix = static_cast<int>(std::trunc(x));
  const int iy = static_cast<int>(std::trunc(y));
  if (ix < 0 || ix >= in.Width() - 1 || iy < 0 || iy >= in.Height() - 1) return 255;
  const double fx = x - ix;
  const double fy = y - iy;
  const double v = (1 - fy) * (1 - fx) * in.Row(iy)[ix] + (1 - fy) * fx * in.Row(iy)[ix + 1] +
                   fy * (1 - fx) * in.Row(iy + 1)[ix] + fy * fx * in.Row(iy + 1)[ix + 1];
  return static_cast<int>(std::clamp(std::trunc(v), 0.0, 255.0));
}

TEST(CISDeformerTest, WeightsFollowTheClosedFormAndSumToOne) {
  // A grid that is 1 at node (k, 1) of plane X and 0 elsewhere gives, at
  // output column 0 (fraction 0: weight 4/6 for node column 1), the row
  // weight k at the output row's fraction, times 4/6.
  const int kRows = 50;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("weight " + std::to_string(k));
    Grid grid = MakeGrid(
        4, 4, [&](int r, int c) { return r == k && c == 1 ? 1.0 : 0.0; },
        [](int, int) { return 0.0; });
    CISDeformer deformer;
    ASSERT_TRUE(deformer.BuildFromGrid(8, 8, 1, kRows, grid.x.data(), grid.y.data(), 4, 4));
    for (int i = 0; i < kRows; ++i) {
      const double t = static_cast<double>(static_cast<float>(i) * (1.0f / kRows));
      EXPECT_NEAR(deformer.Maps().Row(i, 0)[0] - 6.0, Weight(k, t) * 4.0 / 6.0, 1e-4)
          << "row " << i;
    }
  }
  // All nodes 1: every output point is 1 + 6 (the weights sum to one).
  Grid ones = MakeGrid(
      5, 6, [](int, int) { return 1.0; }, [](int, int) { return 1.0; });
  CISDeformer deformer;
  ASSERT_TRUE(deformer.BuildFromGrid(8, 8, 13, 17, ones.x.data(), ones.y.data(), 5, 6));
  for (int i = 0; i < 17; ++i) {
    for (int j = 0; j < 13; ++j) {
      ASSERT_NEAR(deformer.Maps().Row(i, 0)[j], 7.0f, 1e-5);
      ASSERT_NEAR(deformer.Maps().Row(i, 1)[j], 7.0f, 1e-5);
    }
  }
}

TEST(CISDeformerTest, AffineGridGivesAffineMap) {
  // The cubic B-spline reproduces straight lines: at grid position g the
  // value is that of node g + 1.
  const auto fx = [](double r, double c) { return 3.0 + 2.5 * c + 0.25 * r; };
  const auto fy = [](double r, double c) { return -1.0 + 0.5 * c + 4.0 * r; };
  Grid grid = MakeGrid(10, 8, fx, fy);
  CISDeformer deformer;
  ASSERT_TRUE(deformer.BuildFromGrid(64, 48, 37, 23, grid.x.data(), grid.y.data(), 10, 8));
  EXPECT_EQ(deformer.Mode(), CISDeformer::kModeRemap);
  const float sx = 7.0f / 37.0f;
  const float sy = 5.0f / 23.0f;
  for (int i = 0; i < 23; ++i) {
    for (int j = 0; j < 37; ++j) {
      const double gx = static_cast<float>(j) * sx + 1.0;
      const double gy = static_cast<float>(i) * sy + 1.0;
      // The table steps by 1/10000 of a node: about 4 units per node at most.
      ASSERT_NEAR(deformer.Maps().Row(i, 0)[j], 6.0 + fx(gy, gx), 2e-3) << i << "," << j;
      ASSERT_NEAR(deformer.Maps().Row(i, 1)[j], 6.0 + fy(gy, gx), 2e-3) << i << "," << j;
    }
  }
}

TEST(CISDeformerTest, RemapIsBilinearAndTheLastColumnAndRowAreOutside) {
  // A mildly curved grid whose right and bottom parts reach past the input,
  // so that entries land in the last column and row (255, not interpolated)
  // and beyond.
  const int kWidth = 40, kHeight = 30;
  Grid grid = MakeGrid(
      8, 7, [](double r, double c) { return -7.5 + 8.3 * c + 0.05 * (r - 3) * (r - 3); },
      [](double r, double c) { return -7.2 + 6.9 * r + 0.07 * (c - 4) * (c - 4); });
  CISDeformer deformer;
  ASSERT_TRUE(deformer.BuildFromGrid(kWidth, kHeight, 53, 41, grid.x.data(), grid.y.data(), 8, 7));
  const CISImage input = Pattern(kWidth, kHeight);
  CISImage output;
  ASSERT_TRUE(deformer.Apply(input, output));
  ASSERT_EQ(output.Width(), 53);
  ASSERT_EQ(output.Height(), 41);

  int last_column = 0, last_row = 0, inside = 0;
  for (int i = 0; i < 41; ++i) {
    for (int j = 0; j < 53; ++j) {
      const double x = deformer.Maps().Row(i, 0)[j];
      const double y = deformer.Maps().Row(i, 1)[j];
      const int expected = ReferenceSample(input, x, y);
      // The warp runs in single precision: one level apart at most.
      ASSERT_NEAR(output.Row(i)[j], expected, 1) << i << "," << j << " at " << x << "," << y;
      const bool in_rows = y >= 0 && y < kHeight - 1;
      const bool in_columns = x >= 0 && x < kWidth - 1;
      if (std::trunc(x) == kWidth - 1 && in_rows) {
        ++last_column;
        EXPECT_EQ(output.Row(i)[j], 255);
      }
      if (std::trunc(y) == kHeight - 1 && in_columns) {
        ++last_row;
        EXPECT_EQ(output.Row(i)[j], 255);
      }
      if (in_rows && in_columns) ++inside;
    }
  }
  // The pattern stays below 251, so the 255s above come from the rule.
  EXPECT_GT(last_column, 0);
  EXPECT_GT(last_row, 0);
  EXPECT_GT(inside, 53 * 41 / 2);
}

// An identity-like grid: output (i, j) samples the input at (j + 0.25, i + 0.25).
Grid ShiftGrid(int grid_width, int grid_height, int map_width, int map_height) {
  const double ax = static_cast<double>(map_width) / (grid_width - 3);
  const double ay = static_cast<double>(map_height) / (grid_height - 3);
  return MakeGrid(
      grid_width, grid_height, [&](int, int c) { return ax * (c - 1) - 6 + 0.25; },
      [&](int r, int) { return ay * (r - 1) - 6 + 0.25; });
}

TEST(CISDeformerTest, OversizeInputIsCroppedAtItsCentre) {
  const int kMapWidth = 60, kMapHeight = 40;
  Grid grid = ShiftGrid(9, 9, kMapWidth, kMapHeight);
  CISDeformer deformer;
  ASSERT_TRUE(
      deformer.BuildFromGrid(1500, 900, kMapWidth, kMapHeight, grid.x.data(), grid.y.data(), 9, 9));
  const CISImage input = Pattern(1600, 1000);
  CISImage crop;
  ASSERT_TRUE(crop.CopyRegion(input, 50, 50, 1500, 900));
  CISImage output;
  ASSERT_TRUE(deformer.Apply(input, output));
  int differs_from_corner = 0;
  for (int i = 0; i < kMapHeight; ++i) {
    for (int j = 0; j < kMapWidth; ++j) {
      const double x = deformer.Maps().Row(i, 0)[j];
      const double y = deformer.Maps().Row(i, 1)[j];
      ASSERT_NEAR(x, j + 0.25, 1e-3);
      ASSERT_NEAR(output.Row(i)[j], ReferenceSample(crop, x, y), 1) << i << "," << j;
      if (std::abs(output.Row(i)[j] - ReferenceSample(input, x, y)) > 1) ++differs_from_corner;
    }
  }
  EXPECT_GT(differs_from_corner, kMapWidth * kMapHeight / 2);

  // An input smaller than the source size does not fit the maps, also when
  // it is larger in the other direction: the crop fails and the previous
  // crop must not be warped in its place.
  const struct {
    int width, height;
    const char* why;
  } misfits[] = {
      {1400, 900, "narrower"},
      {1600, 800, "wider but shorter"},
      {1400, 1000, "narrower but taller"},
  };
  for (const auto& m : misfits) {
    SCOPED_TRACE(m.why);
    ASSERT_TRUE(deformer.Apply(input, output));  // leaves a good crop behind
    CISImage marked(kMapWidth, kMapHeight);
    marked.Fill(7);
    EXPECT_FALSE(deformer.Apply(Pattern(m.width, m.height), marked));
    EXPECT_EQ(marked.Row(0)[0], 7) << "the output stays unwritten";
  }
  // Nor does an output of another size that may not be resized.
  CISImage fixed(kMapWidth + 1, kMapHeight);
  fixed.SetResizable(false);
  EXPECT_FALSE(deformer.Apply(input, fixed));
  CISImage empty_fixed;
  empty_fixed.SetResizable(false);
  EXPECT_FALSE(deformer.Apply(input, empty_fixed));
  EXPECT_FALSE(deformer.Apply(CISImage(), output));
}

TEST(CISDeformerTest, RemapIntoItsOwnInput) {
  // Source and map of one size: the output may be the input image itself.
  Grid grid = ShiftGrid(6, 6, 20, 16);
  CISDeformer deformer;
  ASSERT_TRUE(deformer.BuildFromGrid(20, 16, 20, 16, grid.x.data(), grid.y.data(), 6, 6));
  CISImage image = Pattern(20, 16);
  image.SetTags(5, 6);
  CISImage separate;
  ASSERT_TRUE(deformer.Apply(image, separate));
  ASSERT_TRUE(deformer.Apply(image, image));
  EXPECT_EQ(0, std::memcmp(image.Data(), separate.Data(), 20 * 16));
  // Either way the output carries the work image's tags, not the input's.
  EXPECT_EQ(separate.TagA(), -1);
  EXPECT_EQ(image.TagA(), -1);
}

// Cubic convolution with a = -1 as written out for the resizer: taps at
// k - 1 (at least 0), k, k + 1 and k + 2 (at most size - 1).
int ReferenceCubic(const std::vector<int>& v, float s) {
  const int n = static_cast<int>(v.size());
  const int k = static_cast<int>(s);
  const float t = s - static_cast<float>(k);
  const float pm = static_cast<float>(v[static_cast<size_t>(std::max(k - 1, 0))]);
  const float p0 = static_cast<float>(v[static_cast<size_t>(k)]);
  const float p1 = static_cast<float>(v[static_cast<size_t>(std::min(k + 1, n - 1))]);
  const float p2 = static_cast<float>(v[static_cast<size_t>(std::min(k + 2, n - 1))]);
  const float value =
      (((p2 + p0 - p1 - pm) * t + (2 * (pm - p0) + p1 - p2)) * t + (p1 - pm)) * t + p0;
  return static_cast<int>(std::clamp(std::trunc(value), 0.0f, 255.0f));
}

TEST(CISDeformerTest, FreshDeformerResizesByCubicConvolution) {
  const struct {
    const char* reason;
    int in_width, in_height, out_width, out_height;
  } cases[] = {
      {"both directions, up", 7, 5, 11, 9},
      {"both directions, down", 12, 10, 5, 4},
      {"columns only: straight into the output", 9, 6, 4, 6},
      {"rows only: from the input", 6, 4, 6, 13},
      {"single pixel rows", 1, 3, 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const CISImage input = Pattern(c.in_width, c.in_height);
    // Horizontal pass first, then vertical over its result.
    std::vector<std::vector<int>> horizontal(static_cast<size_t>(c.in_height));
    for (int i = 0; i < c.in_height; ++i) {
      const std::vector<int> row(input.Row(i), input.Row(i) + c.in_width);
      for (int j = 0; j < c.out_width; ++j) {
        horizontal[static_cast<size_t>(i)].push_back(
            c.in_width == c.out_width
                ? row[static_cast<size_t>(j)]
                : ReferenceCubic(
                      row, static_cast<float>(j) * (static_cast<float>(c.in_width) / c.out_width)));
      }
    }
    CISDeformer deformer;
    CISImage output(c.out_width, c.out_height);
    ASSERT_TRUE(deformer.Apply(input, output));
    EXPECT_EQ(deformer.Mode(), CISDeformer::kModeCubicResize);
    for (int j = 0; j < c.out_width; ++j) {
      std::vector<int> column;
      for (int i = 0; i < c.in_height; ++i)
        column.push_back(horizontal[static_cast<size_t>(i)][static_cast<size_t>(j)]);
      for (int i = 0; i < c.out_height; ++i) {
        const int expected =
            c.in_height == c.out_height
                ? column[static_cast<size_t>(i)]
                : ReferenceCubic(column, static_cast<float>(i) *
                                             (static_cast<float>(c.in_height) / c.out_height));
        ASSERT_EQ(output.Row(i)[j], expected) << i << "," << j;
      }
    }
  }

  // Equal sizes: nothing is written, and that is success.
  CISDeformer deformer;
  const CISImage input = Pattern(8, 6);
  CISImage output(8, 6);
  output.Fill(77);
  EXPECT_TRUE(deformer.Apply(input, output));
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 8; ++j) ASSERT_EQ(output.Row(i)[j], 77);
  }
  // A fresh deformer has no map size: an empty output stays empty.
  CISImage empty;
  EXPECT_FALSE(deformer.Apply(input, empty));
}

TEST(CISDeformerTest, BuildRefusesBadSizesAndSmallGrids) {
  Grid grid = MakeGrid(
      6, 6, [](int, int c) { return c * 4.0; }, [](int r, int) { return r * 4.0; });
  const struct {
    const char* reason;
    int source_width, source_height, map_width, map_height, grid_width, grid_height;
    bool null_grid;
  } cases[] = {
      {"source width 0", 0, 10, 10, 10, 4, 4, false},
      {"map height 0", 10, 10, 10, 0, 4, 4, false},
      {"missing grid", 10, 10, 10, 10, 4, 4, true},
      {"grid 3 wide: no whole 4 x 4 cell", 10, 10, 10, 10, 3, 6, false},
      {"grid 3 high", 10, 10, 10, 10, 6, 3, false},
      {"grid 1 x 1", 10, 10, 10, 10, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    CISDeformer deformer;
    EXPECT_FALSE(deformer.BuildFromGrid(c.source_width, c.source_height, c.map_width, c.map_height,
                                        c.null_grid ? nullptr : grid.x.data(), grid.y.data(),
                                        c.grid_width, c.grid_height));
    EXPECT_EQ(deformer.Mode(), CISDeformer::kModeCubicResize);
    EXPECT_EQ(deformer.GridWidth(), 0);
    EXPECT_TRUE(deformer.Maps().Empty());
  }
  CISDeformer deformer;
  EXPECT_TRUE(deformer.BuildFromGrid(10, 10, 10, 10, grid.x.data(), grid.y.data(), 4, 4));
  EXPECT_EQ(deformer.GridWidth(), 4);
  deformer.Release();
  EXPECT_EQ(deformer.GridWidth(), 0);
  EXPECT_TRUE(deformer.Maps().Empty());
}

_tag_is_rect Rect(double x, double y, double width, double height) { return {x, y, width, height}; }

bool MapsFiniteWithin(const CISDeformer& deformer, float low, float high) {
  for (int plane = 0; plane < 2; ++plane) {
    for (int i = 0; i < deformer.MapHeight(); ++i) {
      for (int j = 0; j < deformer.MapWidth(); ++j) {
        const float v = deformer.Maps().Row(i, plane)[j];
        if (!std::isfinite(v) || v < low || v > high) return false;
      }
    }
  }
  return true;
}

TEST(CISDeformerTest, BuiltinGridBuildsAndRescales) {
  CISDeformer deformer;
  // Rescale needs a grid and the divisors of a build from the built-in grid.
  EXPECT_FALSE(deformer.Rescale(1.0f, Rect(0, 0, 100, 60), Rect(0, 0, 100, 60), 1.0f));

  // The stand-in grid spans about 2580 x 1550 source pixels; divisors of
  // that size give maps in target units.
  ASSERT_TRUE(
      deformer.BuildFromBuiltinGrid(Rect(0, 0, 2560, 1536), Rect(0, 0, 160, 96), 2560, 1536));
  EXPECT_EQ(deformer.GridWidth(), 81);
  EXPECT_EQ(deformer.SourceWidth(), 2560);
  EXPECT_EQ(deformer.MapWidth(), 160);
  EXPECT_EQ(deformer.MapHeight(), 96);
  EXPECT_TRUE(MapsFiniteWithin(deformer, -5.0f, 165.0f));
  // The middle of the target samples near the middle of the frame.
  EXPECT_NEAR(deformer.Maps().Row(48, 0)[80], 80.0f, 3.0f);
  EXPECT_NEAR(deformer.Maps().Row(48, 1)[80], 48.0f, 3.0f);

  EXPECT_TRUE(deformer.Rescale(0.5f, Rect(0, 0, 2560, 1536), Rect(0, 0, 80, 48), 0.5f));
  EXPECT_EQ(deformer.MapWidth(), 80);
  EXPECT_TRUE(MapsFiniteWithin(deformer, -30.0f, 1300.0f));

  const struct {
    const char* reason;
    _tag_is_rect source, target;
    int divisor_x, divisor_y;
  } refused[] = {
      {"source without width", Rect(0, 0, 0, 10), Rect(0, 0, 10, 10), 10, 10},
      {"target without height", Rect(0, 0, 10, 10), Rect(0, 0, 10, -1), 10, 10},
      {"divisor 0 would make infinite maps", Rect(0, 0, 10, 10), Rect(0, 0, 10, 10), 0, 10},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.reason);
    EXPECT_FALSE(deformer.BuildFromBuiltinGrid(c.source, c.target, c.divisor_x, c.divisor_y));
  }

  CISDeformer without_file;
  without_file.SetBuiltinGridFile("/nonexistent/is_deformer_grid.txt");
  EXPECT_FALSE(
      without_file.BuildFromBuiltinGrid(Rect(0, 0, 100, 60), Rect(0, 0, 100, 60), 100, 60));
  EXPECT_EQ(without_file.Mode(), CISDeformer::kModeCubicResize);
}

TEST(CISDeformerTest, OffsetSourceRectangleStaysInsideTheGrid) {
  // A capture region away from the frame's origin reaches grid positions
  // past the last whole cell; the cell is held inside the grid.
  const struct {
    const char* reason;
    _tag_is_rect source, target;
  } cases[] = {
      {"right and lower part", Rect(1800, 900, 700, 600), Rect(0, 0, 70, 60)},
      {"far outside", Rect(50000, 40000, 100, 100), Rect(0, 0, 20, 20)},
      {"negative offset", Rect(-900, -500, 1000, 800), Rect(10, 5, 40, 32)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    CISDeformer deformer;
    ASSERT_TRUE(deformer.BuildFromBuiltinGrid(c.source, c.target, 2560, 1536));
    EXPECT_TRUE(MapsFiniteWithin(deformer, -1.0e5f, 1.0e5f));
    ASSERT_TRUE(deformer.Rescale(1.0f, c.source, c.target, 1.0f));
    EXPECT_TRUE(MapsFiniteWithin(deformer, -1.0e5f, 1.0e5f));
    CISImage input = Pattern(static_cast<int>(c.source.right), static_cast<int>(c.source.bottom));
    CISImage output;
    EXPECT_TRUE(deformer.Apply(input, output));
  }
}

}  // namespace
}  // namespace diag
