// The image-processing module: profiles and remap tables, the geometric correction, the weight
// tables and the routines around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "imaging/gray_image.h"
#include "imaging/image_corrections.h"
#include "imaging/image_processor.h"
#include "imaging/interpolation_tables.h"
#include "imaging/processing_profile.h"
#include "imaging/remap_tables.h"

namespace sensor::imaging {
namespace {

GrayImage Filled(int width, int height, uint8_t value) {
  GrayImage image;
  image.Allocate(width, height);
  std::fill(image.data(), image.data() + image.ByteSize(), value);
  return image;
}

GrayImage Random(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  GrayImage image;
  image.Allocate(width, height);
  for (size_t i = 0; i < image.ByteSize(); ++i) image.data()[i] = static_cast<uint8_t>(rng());
  return image;
}

bool SamePixels(const GrayImage& a, const GrayImage& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         std::equal(a.data(), a.data() + a.ByteSize(), b.data());
}

std::pair<int, int> OutputSize(const CImageProcessor& processor) {
  int width = 0, height = 0;
  processor.GetOutputSize(&width, &height);
  return {width, height};
}

TEST(ProcessingProfileTest, OnlyTheExactNamesSelectAProfile) {
  CImageProcessor processor;
  EXPECT_EQ(OutputSize(processor), std::make_pair(433, 300));  // "trefflite" from construction
  EXPECT_TRUE(processor.SelectProfile("oxel2"));
  EXPECT_EQ(OutputSize(processor), std::make_pair(315, 354));
  EXPECT_EQ(processor.profile().radial_factor_x, 1.7f);
  for (const char* name : {"Oxel2", "oxel", "trefflite ", "", "oxel2\n"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(processor.SelectProfile(name));
    EXPECT_EQ(OutputSize(processor), std::make_pair(315, 354));
    EXPECT_EQ(processor.profile().origin_x, 340);
  }
  EXPECT_TRUE(processor.SelectProfile("trefflite"));
  EXPECT_EQ(OutputSize(processor), std::make_pair(433, 300));
}

TEST(ProcessingProfileTest, DenseMapSizesAndKeptColumns) {
  struct Row {
    const char* name;
    int columns, rows, first_column;
  };
  for (const Row row : {Row{"trefflite", 562, 422, 129}, Row{"oxel2", 409, 460, 94}}) {
    SCOPED_TRACE(row.name);
    DenseMapLayout layout;
    ASSERT_TRUE(DenseMapLayoutOf(*FindBuiltInProfile(row.name), &layout));
    EXPECT_EQ(layout.columns, row.columns);
    EXPECT_EQ(layout.rows, row.rows);
    EXPECT_EQ(layout.first_column, row.first_column);
  }
}

TEST(ProcessingProfileTest, GridsFollowTheOddAndEvenRule) {
  for (const char* name : {"trefflite", "oxel2"}) {
    const ProcessingProfile* profile = FindBuiltInProfile(name);
    for (int r = 0; r < 11; ++r) {
      EXPECT_EQ(profile->grid_x[r * 11 + 5], 0.0f);
      for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(profile->grid_x[r * 11 + 10 - c], -profile->grid_x[r * 11 + c]);
        EXPECT_EQ(profile->grid_y[r * 11 + 10 - c], profile->grid_y[r * 11 + c]);
      }
    }
  }
  const ProcessingProfile* trefflite = FindBuiltInProfile("trefflite");
  EXPECT_EQ(trefflite->grid_x[10], -1.784227f);
  EXPECT_EQ(trefflite->grid_y[10 * 11 + 9], -0.507003f);
  ProcessingProfile copy{};
  GetDefaultProcessingProfile(&copy);
  EXPECT_EQ(copy.origin_x, 610);
  EXPECT_EQ(copy.grid_x, trefflite->grid_x);
}

TEST(InterpolationTablesTest, BSplineRowsAreRoundedWeightsSummingToOne) {
  const auto& table = BSplineWeights();
  for (int k = 0; k < kBSplineRows; ++k) {
    const BSplineRow& row = table[k];
    ASSERT_NEAR(row[0] + row[1] + row[2] + row[3], 1.0, 1e-6) << k;
  }
  EXPECT_EQ(table[10001], table[10000]);
  EXPECT_EQ(table[1][3], 1.666667e-13);  // t^3 / 6 at t = 0.0001, to 7 significant digits
  EXPECT_EQ(table[5000][1], 0.4791667);
  EXPECT_EQ(table[0][0], 0.1666667);
  // A fraction scales by 10001: 0.5 reads row 5000 (5000.5 truncated), 0.99999 the last rows.
  EXPECT_EQ(&BSplineRowFor(0.5f), &table[5000]);
  EXPECT_EQ(BSplineRowFor(0.99999f), table[10001]);
}

TEST(InterpolationTablesTest, LanczosWindowIsIndexedFromEntry4095) {
  const auto& window = LanczosWindow();
  EXPECT_EQ(window[4095], 1.0);         // L(0)
  EXPECT_EQ(window[4095 - 3072], 0.0);  // |t| = 3
  EXPECT_EQ(window[4095 + 3072], 0.0);
  EXPECT_NE(window[4095 + 3071], 0.0);
  EXPECT_NEAR(window[4095 + 1024], 0.0, 1e-15);  // L(1)
  // The weight of distance t is entry trunc(1024 t) + 4096, one past the centre.
  EXPECT_EQ(LanczosWeight(0.0), window[4096]);
  EXPECT_EQ(LanczosWeight(-1.5), window[4096 - 1536]);
  const double flat[5] = {80, 80, 80, 80, 80};
  EXPECT_DOUBLE_EQ(LanczosInterpolate5(flat, 0.3), 80.0);
}

// Raw-frame position that output (x, y) samples, as the stored image (the correction reads the
// frame upside down).
struct RawPosition {
  int column, row;
};
RawPosition RawPositionOf(const CImageProcessor& processor, int x, int y, int raw_height) {
  const RemapTables& tables = processor.tables();
  const size_t i = static_cast<size_t>(y) * tables.width + x;
  return {static_cast<int>(std::lround(tables.x[i])),
          raw_height - 1 - static_cast<int>(std::lround(tables.y[i]))};
}

// The tables against a plain reference: on a grid whose values are linear in the node's
// column and row, the extension and the cubic B-spline reproduce that linear function, so every
// table entry is known in closed form. Dense column j (kept columns mirrored: j = columns - 1 -
// (first kept column + x)) lies at grid column j / cell_width, dense row first_row + y at grid
// row (first_row + y) / cell_height; the entry is offset + (value there - centre) x scale +
// origin. The B-spline rows are tabulated in steps of 1/10001, hence the small tolerance; a
// wrong weight order, mirror, extension node or scaling is off by whole pixels.
TEST(RemapTablesTest, LinearGridsGiveTheLinearMapOfAPlainReference) {
  struct Linear {
    float per_column, per_row, constant;
    float At(double column, double row) const {
      return static_cast<float>(per_column * column + per_row * row + constant);
    }
  };
  struct Case {
    const char* name;
    int columns, rows, trim_columns, trim_rows;
    float cell_width, cell_height;
    int output_width, output_height, crop_shift_x, first_row;
    Linear x, y;
    float centre_x, centre_y, scale_x, scale_y;
    int origin_x, origin_y, offset_x, offset_y;
  } cases[] = {
      {"square cells",        6,    5,    3,    3,    8.0f, 8.0f, 20, 12, 2, 5, {10.0f, 1.5f, 3.0f},
       {-0.5f, 12.0f, 40.0f}, 0.0f, 0.0f, 1.0f, 1.0f, 0,    0,    0,  0},
      {"oblong cells, scaled and shifted",
       7,
       4,
       3,
       3,
       10.5f,
       7.25f,
       31,
       9,
       5,
       3,
       {8.0f, -2.0f, 100.0f},
       {1.0f, 9.0f, -20.0f},
       50.0f,
       10.0f,
       1.25f,
       0.75f,
       320,
       240,
       -7,
       13},
      {"no crop shift, first row 0",
       5,
       5,
       3,
       3,
       6.0f,
       6.0f,
       12,
       12,
       0,
       0,
       {4.0f, 0.0f, 0.0f},
       {0.0f, 4.0f, 0.0f},
       0.0f,
       0.0f,
       2.0f,
       2.0f,
       1,
       2,
       3,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> grid_x(static_cast<size_t>(c.columns) * c.rows);
    std::vector<float> grid_y(grid_x.size());
    for (int r = 0; r < c.rows; ++r) {
      for (int k = 0; k < c.columns; ++k) {
        grid_x[static_cast<size_t>(r) * c.columns + k] = c.x.At(k, r);
        grid_y[static_cast<size_t>(r) * c.columns + k] = c.y.At(k, r);
      }
    }
    ProcessingProfile profile{};
    profile.extend_grid = 1;
    profile.origin_x = c.origin_x;
    profile.origin_y = c.origin_y;
    profile.centre_x = c.centre_x;
    profile.centre_y = c.centre_y;
    profile.grid_columns = c.columns;
    profile.grid_rows = c.rows;
    profile.trim_columns = c.trim_columns;
    profile.trim_rows = c.trim_rows;
    profile.scale_x = c.scale_x;
    profile.scale_y = c.scale_y;
    profile.output_width = c.output_width;
    profile.output_height = c.output_height;
    profile.offset_x = c.offset_x;
    profile.offset_y = c.offset_y;
    profile.crop_shift_x = c.crop_shift_x;
    profile.first_row = c.first_row;
    profile.cell_width = c.cell_width;
    profile.cell_height = c.cell_height;
    profile.grid_x = grid_x.data();
    profile.grid_y = grid_y.data();

    RemapTables tables;
    ASSERT_TRUE(BuildRemapTables(profile, &tables));
    ASSERT_EQ(tables.width, c.output_width);
    ASSERT_EQ(tables.height, c.output_height);
    // The dense map's size, written out rather than taken from the code under test.
    const int dense_columns =
        static_cast<int>(static_cast<float>(c.columns + 2 - c.trim_columns) * c.cell_width);
    const int first_kept = dense_columns - c.output_width - c.crop_shift_x;
    for (int y = 0; y < c.output_height; ++y) {
      for (int x = 0; x < c.output_width; ++x) {
        const double grid_column = (dense_columns - 1 - (first_kept + x)) / double{c.cell_width};
        const double grid_row = (c.first_row + y) / double{c.cell_height};
        const double want_x = c.offset_x +
                              (c.x.At(grid_column, grid_row) - c.centre_x) * double{c.scale_x} +
                              c.origin_x;
        const double want_y = c.offset_y +
                              (c.y.At(grid_column, grid_row) - c.centre_y) * double{c.scale_y} +
                              c.origin_y;
        const size_t i = static_cast<size_t>(y) * c.output_width + x;
        ASSERT_NEAR(tables.x[i], want_x, 0.02) << x << "," << y;
        ASSERT_NEAR(tables.y[i], want_y, 0.02) << x << "," << y;
      }
    }
  }
}

TEST(RemapTest, ABrightRawPixelShowsWhereTheTablesSay) {
  struct Row {
    const char* profile;
    int raw_width, raw_height, x, y;
  };
  for (const Row row : {Row{"trefflite", 1240, 422, 200, 150}, Row{"oxel2", 640, 480, 40, 300}}) {
    SCOPED_TRACE(row.profile);
    CImageProcessor processor;
    ASSERT_TRUE(processor.SelectProfile(row.profile));
    const RawPosition source = RawPositionOf(processor, row.x, row.y, row.raw_height);
    ASSERT_GE(source.column, 0);
    ASSERT_LT(source.column, row.raw_width);
    GrayImage raw = Filled(row.raw_width, row.raw_height, 0);
    raw[source.row][source.column] = 255;
    GrayImage out;
    processor.Remap(raw, out);
    ASSERT_EQ(out.width(), processor.tables().width);
    EXPECT_GT(out[row.y][row.x], 100);
    const int far_x = row.x > 30 ? row.x - 30 : row.x + 30;
    EXPECT_EQ(out[row.y][far_x], 0);
  }
}

TEST(RemapTest, UniformStaysUniformAndOffFrameIsExactlyOne) {
  CImageProcessor processor;
  const GrayImage raw = Filled(1240, 422, 120);
  GrayImage out;
  processor.Remap(raw, out);
  for (size_t i = 0; i < out.ByteSize(); ++i) {
    const float fx = processor.tables().x[i], fy = processor.tables().y[i];
    const bool inside = fx > -1.0f && fx < 1239.0f && fy > -1.0f && fy < 421.0f;
    ASSERT_EQ(out.data()[i], inside ? 120 : 1) << i;
  }

  // A narrower white frame: outputs whose source column is at or past its last column are 1.
  const GrayImage narrow = Filled(640, 422, 255);
  processor.Remap(narrow, out);
  int off_frame = 0;
  for (size_t i = 0; i < out.ByteSize(); ++i) {
    const float fx = processor.tables().x[i];
    if (fx >= 639.0f) {
      ASSERT_EQ(out.data()[i], 1) << i;
      ++off_frame;
    }
  }
  EXPECT_GT(off_frame, 1000);

  processor.SetShift(0, -1000);  // every source row negative
  processor.Remap(narrow, out);
  EXPECT_EQ(std::count(out.data(), out.data() + out.ByteSize(), 1),
            static_cast<long>(out.ByteSize()));
}

// The correction step by step as written: flip a copy, interpolate five rows horizontally with
// LanczosInterpolate5 at the source column, then the five results vertically.
uint8_t ReferenceRemap(const GrayImage& flipped, const RemapTables& tables, size_t i, int shift_x,
                       int shift_y) {
  const float fx = tables.x[i] + static_cast<float>(shift_x);
  const float fy = tables.y[i] + static_cast<float>(shift_y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  if (ix < 0 || ix >= flipped.width() - 1 || iy < 0 || iy >= flipped.height() - 1) return 1;
  double rows[5];
  for (int k = 0; k < 5; ++k) {
    const int r = std::clamp(iy - 2 + k, 0, flipped.height() - 1);
    double values[5];
    for (int m = 0; m < 5; ++m)
      values[m] = flipped[r][std::clamp(ix - 2 + m, 0, flipped.width() - 1)];
    rows[k] = LanczosInterpolate5(values, fx - static_cast<float>(ix));
  }
  const double v = LanczosInterpolate5(rows, fy - static_cast<float>(iy));
  return static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
}

TEST(RemapTest, AgreesWithTheStepByStepCorrection) {
  struct Row {
    const char* profile;
    int raw_width, raw_height, shift_x, shift_y;
  };
  for (const Row row : {Row{"trefflite", 1240, 422, 0, 0}, Row{"oxel2", 640, 480, 3, -2}}) {
    SCOPED_TRACE(row.profile);
    CImageProcessor processor;
    ASSERT_TRUE(processor.SelectProfile(row.profile));
    processor.SetShift(row.shift_x, row.shift_y);
    const GrayImage raw = Random(row.raw_width, row.raw_height, 21);
    GrayImage flipped, out;
    flipped.CopyFrom(raw);
    flipped.FlipVertical();
    processor.Remap(raw, out);
    size_t differing = 0;
    for (size_t i = 0; i < out.ByteSize(); ++i) {
      const int expected = ReferenceRemap(flipped, processor.tables(), i, row.shift_x, row.shift_y);
      ASSERT_LE(std::abs(out.data()[i] - expected), 1) << i;
      differing += out.data()[i] != expected;
    }
    // The rows share one reciprocal of the weight sum: the last bits may move, rarely a level.
    EXPECT_LT(differing, out.ByteSize() / 1000);
  }
}

TEST(RemapTest, WritesNothingIntoAnOutputOfAnotherSize) {
  CImageProcessor processor;
  GrayImage out = Filled(10, 10, 7);
  processor.Remap(Filled(1240, 422, 50), out);
  EXPECT_TRUE(SamePixels(out, Filled(10, 10, 7)));
}

TEST(ApplyProfileTest, ARefusedProfileKeepsTheTablesInUse) {
  CImageProcessor processor;
  const GrayImage raw = Random(1240, 422, 4);
  GrayImage before, after;
  processor.Remap(raw, before);
  const RemapTables tables = processor.tables();

  // The whole dense map as output: its last columns need grid nodes past the extended grid.
  ProcessingProfile whole_map = *FindBuiltInProfile("trefflite");
  whole_map.output_width = 562;
  whole_map.output_height = 422;
  // A kept window that starts left of the dense map.
  ProcessingProfile shifted = *FindBuiltInProfile("trefflite");
  shifted.crop_shift_x = 200;
  ProcessingProfile no_grid = *FindBuiltInProfile("trefflite");
  no_grid.grid_x = nullptr;
  ProcessingProfile zero_cells = *FindBuiltInProfile("trefflite");
  zero_cells.cell_height = 0.0f;
  for (const ProcessingProfile* profile : {&whole_map, &shifted, &no_grid, &zero_cells}) {
    EXPECT_FALSE(processor.ApplyProfile(*profile));
    EXPECT_EQ(OutputSize(processor), std::make_pair(433, 300));
    EXPECT_EQ(processor.profile().output_width, 433);
    EXPECT_EQ(processor.tables().x, tables.x);
    processor.Remap(raw, after);
    EXPECT_TRUE(SamePixels(before, after));
  }
}

TEST(ApplyProfileTest, CalibrationTakesEffectAtRebuild) {
  CImageProcessor processor;
  const std::vector<float> x_before = processor.tables().x;
  processor.SetCalibrationValueC(5);
  EXPECT_EQ(processor.tables().x, x_before);  // not before the rebuild
  ASSERT_TRUE(processor.RebuildRemapTables());
  for (size_t i = 0; i < x_before.size(); i += 97)
    EXPECT_NEAR(processor.tables().x[i], x_before[i] + 5, 1e-3);
  processor.SetCalibrationLevelA(400.0);
  ASSERT_TRUE(processor.RebuildRemapTables());
  EXPECT_EQ(processor.profile().scale_x, 400.0f);
  EXPECT_EQ(processor.profile().offset_x, 5);
}

TEST(EnhanceTest, OddSizesKeepTheFirstBackground) {
  // The background shows in the result only where the fusion blends (the inverted background at
  // least as bright as the corrected frame), so the first image is dark: its background makes
  // the blend run, the noisy second image's own background would not.
  GrayImage first = Filled(101, 67, 0), second = Random(101, 67, 2);
  for (int y = 0; y < 67; ++y)
    for (int x = 0; x < 101; ++x) first[y][x] = static_cast<uint8_t>((x + y) % 3);
  CImageProcessor a, b, fresh;
  GrayImage a1, a2, b1, b2, fresh2;
  a1.CopyFrom(first);
  a.Enhance(a1);
  EXPECT_EQ(a1.width(), 101);
  EXPECT_EQ(a1.height(), 67);
  a2.CopyFrom(first);
  a.Enhance(a2);
  EXPECT_TRUE(SamePixels(a1, a2));  // the background came back unchanged from the first call

  b1.CopyFrom(first);
  b.Enhance(b1);
  b2.CopyFrom(second);
  b.Enhance(b2);
  fresh2.CopyFrom(second);
  fresh.Enhance(fresh2);
  GrayImage a3;
  a3.CopyFrom(second);
  a.Enhance(a3);
  EXPECT_TRUE(SamePixels(a3, b2));       // both use the first image's background
  EXPECT_FALSE(SamePixels(b2, fresh2));  // not the second image's
}

TEST(RadialGainTest, ZeroFactorsLeaveTheImage) {
  ProcessingProfile profile = *FindBuiltInProfile("oxel2");
  profile.radial_factor_x = 0.0f;
  profile.radial_factor_y = 0.0f;
  CImageProcessor processor;
  ASSERT_TRUE(processor.ApplyProfile(profile));
  const GrayImage original = Random(64, 48, 9);
  GrayImage image;
  image.CopyFrom(original);
  processor.ApplyRadialGain(image);
  EXPECT_TRUE(SamePixels(image, original));
  processor.SelectProfile("oxel2");
  processor.ApplyRadialGain(image);
  EXPECT_FALSE(SamePixels(image, original));
  EXPECT_EQ(image[48 / 2][33], original[48 / 2][33]);  // near the centre the gain is about 1
}

TEST(ImageCorrectionsTest, UniformImagesStayUniform) {
  GrayImage image = Filled(150, 130, 77), sharpened;
  NormalizeContrast(image);
  EXPECT_TRUE(SamePixels(image, Filled(150, 130, 77)));
  SharpenBox3(image, sharpened);
  EXPECT_TRUE(SamePixels(sharpened, Filled(150, 130, 77)));
}

TEST(ImageCorrectionsTest, ContrastWithoutBlocksLeavesTheImage) {
  const GrayImage original = Random(96, 200, 3);
  GrayImage image;
  image.CopyFrom(original);
  NormalizeContrast(image);  // 96 wide: no block column
  EXPECT_TRUE(SamePixels(image, original));
  image.CopyFrom(original);
  ApplyContrastGain(image, 0.0f, 0.0f, 100.0f);
  EXPECT_TRUE(SamePixels(image, original));
}

TEST(ImageCorrectionsTest, SharpeningWindowsAreCutAtTheBorder) {
  GrayImage image = Filled(5, 4, 0), out;
  image[0][0] = 100;  // corner: 4 pixels, (8 x 100 - 100) / 4
  image[3][2] = 100;  // edge: 6 pixels, (12 x 100 - 100) / 6
  SharpenBox3(image, out);
  EXPECT_EQ(out[0][0], 175);
  EXPECT_EQ(out[3][2], 183);
  SharpenBox3(image, image);  // in place gives the same
  EXPECT_TRUE(SamePixels(image, out));
}

TEST(ImageCorrectionsTest, ShadingWithUnitGainsKeepsThePixels) {
  const GrayImage original = Random(40, 30, 5);
  GrayImage image;
  image.CopyFrom(original);
  CorrectShadingPolynomial(image, image, 0, 0, 174, 0, 0, 174, 16, 190);
  EXPECT_TRUE(SamePixels(image, original));
  GrayImage out;
  CorrectShadingPolynomial(original, out, 0, 0, 0, 0, 0, 174, 16, 190);  // gain / 0
  EXPECT_EQ(out.width(), 40);
  EXPECT_EQ(out[0][0], original[0][0] > 16 ? 255 : (original[0][0] < 16 ? 0 : 16));
}

TEST(GrayImageTest, AllocationResizeFlipAndInvert) {
  GrayImage image;
  EXPECT_TRUE(image.Allocate(3, 2));
  image[1][2] = 9;
  EXPECT_TRUE(image.Allocate(3, 2));  // same size keeps the pixels
  EXPECT_EQ(image[1][2], 9);
  image.FlipVertical();
  EXPECT_EQ(image[0][2], 9);
  ASSERT_TRUE(image.Resize(4, 3));
  EXPECT_EQ(image[0][2], 9);
  EXPECT_EQ(image[2][3], 0);
  GrayImage other = Filled(4, 2, 1);
  EXPECT_FALSE(image.InvertInto(other));
  EXPECT_EQ(other[0][0], 1);
  EXPECT_TRUE(image.InvertInto(image));
  EXPECT_EQ(image[0][2], 246);
  EXPECT_TRUE(image.Allocate(0, 5));
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(image.ByteSize(), 0u);
}

}  // namespace
}  // namespace sensor::imaging
