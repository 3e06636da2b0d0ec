// The optical compensation: preset records, maps against the image core and against the
// step-by-step construction, the per-frame resample with its off-frame value, and the "treff"
// window path.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "diag/common/compensation_remap.h"
#include "imaging/gray_image.h"
#include "imaging/image_processor.h"
#include "imaging/interpolation_tables.h"

namespace diag {
namespace {

namespace imaging = sensor::imaging;

// The factors 37 and 91 and the i * j term make neighbours differ in both directions, so a shift,
// a flip or swapped axes changes the picture. Row 0 starts 0, 91, 182, 17, the last being 273
// wrapped at 256.
CISImage Textured(int width, int height) {
  CISImage image(width, height);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j)
      image.Row(i)[j] = static_cast<unsigned char>((i * 37 + j * 91 + (i * j) % 53) % 256);
  }
  return image;
}

CISImage Filled(int width, int height, unsigned char value) {
  CISImage image(width, height);
  image.Fill(value);
  return image;
}

double Sinc(double x) {
  return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

TEST(CompensationTablesTest, BSplineRowsAreSevenDigitClosedForms) {
  // The table has an entry for both ends, 0 and 10000. At t = 0 the weights are 1/6, 4/6, 1/6 and
  // 0; at t = 1 the 0 comes first.
  for (int i : {0, 1, 2500, 5000, 7777, 9999, 10000}) {
    const double t = i / 10000.0, s = 1.0 - t;
    const double closed[4] = {s * s * s / 6, (3 * t * t * t - 6 * t * t + 4) / 6,
                              (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, t * t * t / 6};
    const imaging::BSplineRow& row = imaging::BSplineWeights()[i];
    // For a weight of exactly 0 the relative tolerance vanishes too, so the floor of 1e-20 takes
    // its place. The four rounding errors add up, which is why the sum gets the wider 1e-6.
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
      // Seven significant digits: within half a unit of the seventh digit.
      EXPECT_NEAR(row[k], closed[k], std::max(5e-7 * std::fabs(closed[k]), 1e-20)) << i << "," << k;
      sum += row[k];
    }
    EXPECT_NEAR(sum, 1.0, 1e-6) << i;
  }
}

TEST(CompensationTablesTest, LanczosWeightOfADistanceIsTheWindowOneStepFurther) {
  // Entry trunc(1024 d) holds L((trunc(1024 d) + 1) / 1024), L(x) = sinc(x) sinc(x / 3).
  for (double d : {0.0, 0.3, 0.999, 1.0, 1.5, 2.25, 2.9990, -0.3, -1.0, -1.7, -2.5}) {
    // trunc goes toward zero, so the extra step shrinks the distance when d is negative: -0.3
    // gives k = -307 and x = -306 / 1024. At d = 0, x is 1 / 1024 and the weight lies just under
    // 1, so the weights of a sample need not sum to 1.
    const double k = std::trunc(1024.0 * d);
    const double x = (k + 1.0) / 1024.0;
    const double expected = std::fabs(x) < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
    EXPECT_NEAR(imaging::LanczosWeight(d), expected, 1e-12) << d;
  }
}

TEST(CompensationPresetTest, RecordsAndOutputSizes) {
  struct Row {
    const char* name;
    int origin_x, origin_y;
    float scale;
    int width, height;
  };
  for (const Row row :
       {Row{"oxel2", 340, 210, 312.0f, 315, 354}, Row{"trefflite", 575, 181, 375.0f, 433, 325}}) {
    SCOPED_TRACE(row.name);
    const CompensationPreset* preset = FindCompensationPreset(row.name);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->origin_x, row.origin_x);
    EXPECT_EQ(preset->origin_y, row.origin_y);
    EXPECT_EQ(preset->scale_x, row.scale);
    EXPECT_EQ(preset->scale_y, row.scale);
    // Half rows mirrored: X odd and Y even about column 5.
    for (int r = 0; r < 11; ++r) {
      EXPECT_EQ(preset->x_table[r * 11 + 5], 0.0f);
      for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(preset->x_table[r * 11 + 10 - c], -preset->x_table[r * 11 + c]);
        EXPECT_EQ(preset->y_table[r * 11 + 10 - c], preset->y_table[r * 11 + c]);
      }
    }
    CompensationRemap remap;
    ASSERT_TRUE(remap.LoadCompensationPreset(row.name));
    EXPECT_EQ(remap.OutputWidth(), row.width);
    EXPECT_EQ(remap.OutputHeight(), row.height);
  }
  CompensationRemap fresh;  // "trefflite" from the start
  EXPECT_EQ(fresh.OutputWidth(), 433);
  EXPECT_EQ(fresh.OutputHeight(), 325);
  // Lookup is by exact name, case included, and "treff" has no record: its frames go through
  // CompensateTreffFrame.
  EXPECT_EQ(FindCompensationPreset("treff"), nullptr);
  EXPECT_EQ(FindCompensationPreset("Oxel2"), nullptr);
}

TEST(CompensationMapsTest, Oxel2MapStartsAtTheFirstControlPointInTheLastColumn) {
  CompensationRemap remap;
  ASSERT_TRUE(remap.LoadCompensationPreset("oxel2"));
  const auto& maps = remap.Maps();
  // The grid's column 0 is sampled by the last output column; the padded border is linear, so
  // the B-spline passes through the control point there: 0.903 x 312 + 340, -0.657 x 312 + 210.
  EXPECT_NEAR(maps.x[314], 621.736f, 1e-3);
  EXPECT_NEAR(maps.y[314], 5.016f, 1e-3);
}

// The map value at output (x, y), written out from the record step by step.
std::pair<float, float> ReferenceMapPoint(const CompensationPreset& p, int x, int y) {
  const int rows = p.grid_rows + 2, columns = p.grid_columns + 2;
  std::vector<float> px(static_cast<size_t>(rows * columns)), py(px.size());
  auto at = [columns](std::vector<float>& g, int r, int c) -> float& { return g[r * columns + c]; };
  for (int r = 0; r < p.grid_rows; ++r) {
    for (int c = 0; c < p.grid_columns; ++c) {
      at(px, r + 1, c + 1) =
          (p.x_table[r * p.grid_columns + c] - static_cast<float>(p.zero_x)) * p.scale_x +
          static_cast<float>(p.origin_x);
      at(py, r + 1, c + 1) =
          (p.y_table[r * p.grid_columns + c] - static_cast<float>(p.zero_y)) * p.scale_y +
          static_cast<float>(p.origin_y);
    }
  }
  // A border point continues the line through the two points inside it, p0 = 2 p1 - p2. On a grid
  // point the weights are 1/6, 4/6, 1/6, so (p0 + 4 p1 + p2) / 6 = p1 and the surface meets the
  // outermost control points. The new rows come first: the column pass then runs over them too and
  // fills the corners.
  for (auto* g : {&px, &py}) {
    for (int c = 1; c <= p.grid_columns; ++c) {
      at(*g, 0, c) = 2 * at(*g, 1, c) - at(*g, 2, c);
      at(*g, rows - 1, c) = 2 * at(*g, rows - 2, c) - at(*g, rows - 3, c);
    }
    for (int r = 0; r < rows; ++r) {
      at(*g, r, 0) = 2 * at(*g, r, 1) - at(*g, r, 2);
      at(*g, r, columns - 1) = 2 * at(*g, r, columns - 2) - at(*g, r, columns - 3);
    }
  }
  // Columns run backwards: the last output column, x = output_width - 1, lands on window_column
  // and x = 0 on the far end. Rows are not turned.
  const float tx =
      static_cast<float>(p.window_column + p.output_width - 1 - x) / p.samples_per_step_x;
  const float ty = static_cast<float>(p.window_row + y) / p.samples_per_step_y;
  // The casts act as floor as long as the positions are not negative. Nothing here checks bounds,
  // so a record must keep ix + 3 and iy + 3 inside the padded grid.
  const int ix = static_cast<int>(tx), iy = static_cast<int>(ty);
  const auto& wx = imaging::BSplineRowFor(tx - static_cast<float>(ix));
  const auto& wy = imaging::BSplineRowFor(ty - static_cast<float>(iy));
  float sx = 0, sy = 0;
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      const float w = static_cast<float>(wx[b] * wy[a]);
      sx += at(px, iy + a, ix + b) * w;
      sy += at(py, iy + a, ix + b) * w;
    }
  }
  return {static_cast<float>(p.map_offset_x) + sx, static_cast<float>(p.map_offset_y) + sy};
}

TEST(CompensationMapsTest, MapsFollowTheRecordStepByStep) {
  // The copy has a window, map offsets and a size of its own, so the maps must follow those
  // fields. Its last positions, 7 + 399 = 406 and 3 + 299 = 302, stay under the record's 433 x
  // 325.
  CompensationPreset shifted = *FindCompensationPreset("trefflite");
  shifted.window_column = 7;
  shifted.window_row = 3;
  shifted.map_offset_x = 5;
  shifted.map_offset_y = -4;
  shifted.output_width = 400;
  shifted.output_height = 300;
  for (const CompensationPreset* preset :
       {FindCompensationPreset("oxel2"), FindCompensationPreset("trefflite"),
        static_cast<const CompensationPreset*>(&shifted)}) {
    CompensationRemap remap;
    ASSERT_TRUE(remap.BuildCompensationMaps(*preset));
    const int w = remap.OutputWidth(), h = remap.OutputHeight();
    ASSERT_EQ(w, preset->output_width);
    for (auto [x, y] : {std::pair{0, 0},
                        {w - 1, 0},
                        {0, h - 1},
                        {w - 1, h - 1},
                        {w / 2, h / 2},
                        {17, 101},
                        {w - 30, 3}}) {
      const auto [rx, ry] = ReferenceMapPoint(*preset, x, y);
      const size_t i = static_cast<size_t>(y) * w + x;
      EXPECT_NEAR(remap.Maps().x[i], rx, 1e-3) << x << "," << y;
      EXPECT_NEAR(remap.Maps().y[i], ry, 1e-3) << x << "," << y;
    }
  }
}

TEST(CompensationMapsTest, Oxel2MapsAndSamplesEqualTheImageCore) {
  CompensationRemap remap;
  ASSERT_TRUE(remap.LoadCompensationPreset("oxel2"));
  imaging::CImageProcessor core;
  ASSERT_TRUE(core.SelectProfile("oxel2"));
  ASSERT_EQ(core.tables().width, remap.OutputWidth());
  ASSERT_EQ(core.tables().height, remap.OutputHeight());
  // Compared without tolerance, so both builders have to round alike; a formula that is equal on
  // paper but evaluated in another order can fail here.
  EXPECT_EQ(core.tables().x, remap.Maps().x);
  EXPECT_EQ(core.tables().y, remap.Maps().y);

  // A frame narrower than the optics needs leaves an off-frame band: 1 in the core, 2 here,
  // and every other pixel alike.
  const CISImage raw = Textured(600, 480);
  imaging::GrayImage core_in, core_out;
  ASSERT_TRUE(core_in.Assign(raw.Data(), raw.Width(), raw.Height()));
  core.Remap(core_in, core_out);
  CISImage out;
  remap.ApplyCompensation(raw, out);
  ASSERT_EQ(out.Width(), core_out.width());
  ASSERT_EQ(out.Height(), core_out.height());
  int outside = 0;
  for (int y = 0; y < out.Height(); ++y) {
    for (int x = 0; x < out.Width(); ++x) {
      const int core_value = core_out[y][x];
      const int value = out.Row(y)[x];
      // A sample needs a column to its right, so in a frame 600 wide positions from 599 on count
      // as outside. Testing x alone requires that the maps leave this frame on that side and no
      // other; a sample lost above or below would fail the comparison in the else branch.
      const bool off_frame = remap.Maps().x[static_cast<size_t>(y) * out.Width() + x] >= 599.0f;
      if (off_frame) {
        ++outside;
        ASSERT_EQ(core_value, 1) << x << "," << y;
        ASSERT_EQ(value, 2) << x << "," << y;
      } else {
        ASSERT_EQ(value, core_value) << x << "," << y;
      }
    }
  }
  EXPECT_GT(outside, 0);
}

TEST(CompensationApplyTest, TreffLiteCornersLieOffA1240x422Frame) {
  CompensationRemap remap;
  CISImage out;
  remap.ApplyCompensation(Filled(1240, 422, 100), out);
  ASSERT_EQ(out.Width(), 433);
  ASSERT_EQ(out.Height(), 325);
  EXPECT_EQ(out.Row(0)[0], 2);
  EXPECT_EQ(out.Row(0)[432], 2);
  EXPECT_EQ(out.Row(324)[0], 2);
  EXPECT_EQ(out.Row(324)[432], 2);
  EXPECT_EQ(out.Row(162)[216], 100);  // uniform stays uniform
}

// Output value at (x, y) by the sampling rule written out, offsets included.
int ReferenceSample(const CompensationRemap& remap, const CISImage& source, int x, int y) {
  const size_t i = static_cast<size_t>(y) * remap.OutputWidth() + x;
  const float sx = static_cast<float>(remap.OffsetX()) + remap.Maps().x[i];
  const float sy = static_cast<float>(remap.OffsetY()) + remap.Maps().y[i];
  // The casts truncate toward zero, so a position of -0.4 has index 0 and stays in, with a
  // fraction of -0.4, while -1.0 is out. At the other end the index must leave room for a
  // neighbour: 638 is the last valid column of 640.
  const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
  const int w = source.Width(), h = source.Height();
  if (ix < 0 || ix >= w - 1 || iy < 0 || iy >= h - 1) return 2;
  const double fx = sx - static_cast<float>(ix), fy = sy - static_cast<float>(iy);
  double value = 0, weights = 0;
  // Five taps in each direction; clamping repeats the border pixel where taps leave the frame.
  // Index 0 of the sampled rows is the bottom row, h - 1, of the source.
  for (int r = -2; r <= 2; ++r) {
    // The source is read turned top to bottom.
    const int row = h - 1 - std::clamp(iy + r, 0, h - 1);
    double sum = 0, row_weights = 0;
    for (int j = -2; j <= 2; ++j) {
      const double k = imaging::LanczosWeight(fx - j);
      sum += source.Row(row)[std::clamp(ix + j, 0, w - 1)] * k;
      row_weights += k;
    }
    const double k = imaging::LanczosWeight(fy - r);
    // A row is brought to a weight sum of 1 before the vertical pass, and that pass is normalised
    // in turn, which removes the deviation of the table weights. The tests for 0 guard the
    // divisions.
    value += (row_weights != 0 ? sum / row_weights : sum) * k;
    weights += k;
  }
  if (weights != 0) value /= weights;
  return std::clamp(static_cast<int>(value), 0, 255);
}

TEST(CompensationApplyTest, DecenterMovesEverySampleAndMatchesTheRule) {
  const CISImage raw = Textured(640, 480);
  CompensationRemap remap;
  ASSERT_TRUE(remap.LoadCompensationPreset("oxel2"));
  CISImage plain, moved;
  remap.ApplyCompensation(raw, plain);
  remap.SetOffsets(10, 0);
  remap.ApplyCompensation(raw, moved);
  int differing = 0;
  for (int y = 0; y < moved.Height(); y += 7) {
    for (int x = 0; x < moved.Width(); x += 5) {
      // The deviation form of the core's interpolation may land one level off the plain ratio.
      ASSERT_NEAR(moved.Row(y)[x], ReferenceSample(remap, raw, x, y), 1) << x << "," << y;
      differing += moved.Row(y)[x] != plain.Row(y)[x];
    }
  }
  EXPECT_GT(differing, 0);
  // A frame shifted 10 columns to the left, sampled without offset, gives the same picture.
  CISImage shifted(640, 480);
  // Column j now holds raw column j + 10, so reading it at s equals reading raw at s + 10. The
  // last 10 columns have no source and keep their initial value, so the two pictures can differ
  // near that side.
  for (int i = 0; i < 480; ++i) {
    for (int j = 0; j + 10 < 640; ++j) shifted.Row(i)[j] = raw.Row(i)[j + 10];
  }
  CISImage reference;
  remap.SetOffsets(0, 0);
  remap.ApplyCompensation(shifted, reference);
  int close = 0, total = 0;
  for (int y = 20; y < 330; y += 3) {
    for (int x = 20; x < 290; x += 3) {
      close += std::abs(moved.Row(y)[x] - reference.Row(y)[x]) <= 1;
      ++total;
    }
  }
  // Adding 10 in float can alter the last bits of a fraction and pick another table entry, so a
  // few misses are allowed. There are 104 x 90 = 9360 points and the bound is 9266, so at most 93
  // may be off by more than one level.
  EXPECT_GT(close, total * 99 / 100);
}

TEST(CompensationApplyTest, FramesOfAnySizeStayInBounds) {
  CompensationRemap remap;
  // The output keeps the preset's size whatever comes in. A frame with a side below 2 has no valid
  // sample at all, and 2 x 3 leaves just column 0 with rows 0 and 1.
  for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {2, 3}, {5, 1000}, {2000, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    CISImage source(w, h);
    CISImage out;
    remap.ApplyCompensation(source, out);
    ASSERT_EQ(out.Width(), 433);
    EXPECT_EQ(out.Row(0)[0], 2);
  }
}

TEST(CompensationApplyTest, UnknownPresetChangesNothing) {
  CompensationRemap remap;
  ASSERT_TRUE(remap.LoadCompensationPreset("oxel2"));
  // A copy, because a reference to the live maps would follow a change and hide it. With oxel2
  // loaded first, a fall back to the 433 wide default would show too.
  const std::vector<float> before = remap.Maps().x;
  for (const char* name : {"Oxel2", "treff", "", "trefflite "})
    EXPECT_FALSE(remap.LoadCompensationPreset(name)) << name;
  EXPECT_EQ(remap.Maps().x, before);
  EXPECT_EQ(remap.OutputWidth(), 315);
}

TEST(CompensationTreffTest, WindowsAndWholeFrames) {
  const CISImage frame = Textured(400, 560);
  CISImage whole(kTreffOutputWidth, kTreffOutputHeight);
  ResizeBicubic(frame, whole);
  CISImage window(300, 420);
  // The centred start is half the surplus: (400 - 300) / 2 = 50 and (560 - 420) / 2 = 70.
  ASSERT_TRUE(window.CopyWindow(frame, 50, 70));
  CISImage windowed(kTreffOutputWidth, kTreffOutputHeight);
  ResizeBicubic(window, windowed);
  const CISImage black(kTreffOutputWidth, kTreffOutputHeight);

  struct Row {
    const char* why;
    int ef_width, ef_height;
    const CISImage* expected;
  };
  // Three outcomes are kept apart: a side of 0 or 1 means no window, a side of 2 or 3 is too small
  // for the resize and falls back to the whole frame, and a window larger than the frame gives
  // black instead of falling back.
  for (const Row& row : {
           Row{"no window", 0, 0, &whole},
           Row{"a side of 1 means no window", 1, 300, &whole},
           Row{"centred window", 300, 420, &windowed},
           Row{"too small to resize: the whole frame instead", 3, 300, &whole},
           Row{"too small the other way", 300, 2, &whole},
           Row{"two pixels wider than the frame stays black", 402, 420, &black},
           Row{"higher than the frame stays black", 300, 600, &black},
       }) {
    SCOPED_TRACE(row.why);
    CISImage out;
    CompensateTreffFrame(frame, row.ef_width, row.ef_height, out);
    ASSERT_EQ(out.Width(), kTreffOutputWidth);
    ASSERT_EQ(out.Height(), kTreffOutputHeight);
    EXPECT_TRUE(std::equal(out.Data(), out.Data() + out.PixelCount(), row.expected->Data()));
  }
}

TEST(CompensationTreffTest, TagsTravelAndTinyFramesPassUnchanged) {
  CISImage frame = Textured(40, 50);
  frame.SetTags(12, 345);
  CISImage out;
  CompensateTreffFrame(frame, 0, 0, out);
  EXPECT_EQ(out.TagA(), 12);
  EXPECT_EQ(out.TagB(), 345);
  // out still holds the larger result of the first call, so a frame too small to resize also has
  // to shrink it to 3 x 7.
  CISImage tiny = Textured(3, 7);
  CompensateTreffFrame(tiny, 0, 0, out);
  ASSERT_EQ(out.Width(), 3);
  ASSERT_EQ(out.Height(), 7);
  EXPECT_TRUE(std::equal(out.Data(), out.Data() + out.PixelCount(), tiny.Data()));
}

}  // namespace
}  // namespace diag
