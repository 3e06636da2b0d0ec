/*
 * Checks the image containers and the free functions that invert and resize them. Most tests build
 * a source with Ramp or Texture, run one operation and compare the whole result through Pixels, so
 * a wrong size, a shifted row or a stray write shows up at once. Failures come in two forms, a
 * false return or a CISException, and ErrorCode turns the second into a number that can be
 * compared. Bicubic resizing is held against a separate double precision version kept in this
 * file. Tags are checked along the way, because some operations carry them over and others reset
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "diag/common/is_image.h"
#include "diag/common/result_codes.h"

namespace diag {
namespace {

// An image whose pixel (row i, column j) is (10 * i + j) mod 256.
CISImage Ramp(int width, int height) {
  // Up to 10 columns the value reads as a position: 23 is row 2, column 3. That is how the
  // expected tables below can be checked by eye.
  CISImage image(width, height);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j)
      image.Row(i)[j] = static_cast<unsigned char>((10 * i + j) % 256);
  }
  return image;
}

// Widens the pixels to int so that a failed comparison prints numbers, not characters. Nested rows
// make the size part of the comparison: 3 x 2 and 2 x 3 images differ even with the same bytes.
std::vector<std::vector<int>> Pixels(const CISImage& image) {
  std::vector<std::vector<int>> rows;
  for (int i = 0; i < image.Height(); ++i)
    rows.emplace_back(image.Row(i), image.Row(i) + image.Width());
  return rows;
}

// Returns 0 when nothing was thrown, so a missing exception fails against the expected code. An
// exception of another type passes through and fails the test.
int ErrorCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const CISException& e) {
    return e.Code();
  }
  return 0;
}

TEST(CISImageTest, ConstructionAndCreate) {
  CISImage image;
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.TagA(), -1);
  EXPECT_EQ(image.TagB(), 0);
  EXPECT_TRUE(image.Resizable());

  // A zero or negative side gives an empty 0 x 0 image and still counts as success, so a true
  // result from Create does not mean there are pixels.
  const struct {
    int width, height, expected_width, expected_height;
  } cases[] = {{0, 100, 0, 0}, {100, 0, 0, 0}, {-3, 5, 0, 0}, {7, 5, 7, 5}, {1, 1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Starts from a 3 x 3 ramp, so the zeros found afterwards must come from Create and not from a
    // fresh buffer.
    CISImage created = Ramp(3, 3);
    EXPECT_TRUE(created.Create(c.width, c.height));
    EXPECT_EQ(created.Width(), c.expected_width);
    EXPECT_EQ(created.Height(), c.expected_height);
    for (int i = 0; i < created.Height(); ++i) {
      for (int j = 0; j < created.Width(); ++j) ASSERT_EQ(created.Row(i)[j], 0);
    }
  }
}

TEST(CISImageTest, CreateOfTheSameSizeKeepsThePixels) {
  CISImage image = Ramp(4, 3);
  // Create with an unchanged size keeps both the buffer and its contents. Code that needs zeros
  // after it has to call Fill.
  const unsigned char* before = image.Data();
  image.Create(4, 3);
  EXPECT_EQ(image.Data(), before);
  EXPECT_EQ(image.Row(2)[3], 23);
}

TEST(CISImageTest, SizesBeyondIntAreRefusedWith795) {
  // 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits and look like an empty image. 46341 is
  // the smallest side whose square, 2147488281, exceeds INT_MAX; 46340 squared still fits.
  const struct { int width, height; } cases[] = {{65536, 65536}, {INT_MAX, 2}, {46341, 46341}};
  for (const auto& c : cases) {
    CISImage image(2, 2);
    EXPECT_EQ(ErrorCode([&] { image.Create(c.width, c.height); }), kISErrImageMemory);
    // Whatever size the image has after the refusal, its pixel count must still fit an int. The
    // product is formed in 64 bits so that the check itself cannot overflow.
    EXPECT_LE(static_cast<int64_t>(image.Width()) * image.Height(), INT_MAX);
  }
}

TEST(CISImageTest, CopiesOwnTheirPixels) {
  CISImage original = Ramp(5, 4);
  original.SetTags(7, 8);
  CISImage copy(original);
  // Clearing the original must not reach the copy, whose last pixel stays 10 * 3 + 4 = 34.
  original.Fill(0);
  EXPECT_EQ(copy.Row(3)[4], 34);
  EXPECT_EQ(copy.TagA(), 7);
  EXPECT_NE(copy.Row(0), original.Row(0));
  CISImage moved(std::move(copy));
  EXPECT_EQ(moved.Row(3)[4], 34);
  // After a move, row access must go to the buffer the new object now owns: row 1 of a 5-wide
  // image starts 5 bytes in.
  EXPECT_EQ(moved.Row(1), moved.Data() + 5);
  CISImage assigned;
  assigned = moved;
  moved.Fill(1);
  EXPECT_EQ(assigned.Row(3)[4], 34);
}

TEST(CISImageTest, CopyFromResizesOnlyResizableImages) {
  CISImage frame = Ramp(640, 480);
  frame.SetTags(3, 4);
  CISImage fixed(320, 240);
  fixed.SetResizable(false);
  // A refused copy throws and leaves the target at its old size.
  EXPECT_EQ(ErrorCode([&] { fixed.CopyFrom(frame); }), kISErrImageConvert);
  EXPECT_EQ(fixed.Width(), 320);
  CISImage adapting(320, 240);
  adapting.CopyFrom(frame);
  EXPECT_EQ(adapting.Width(), 640);
  EXPECT_EQ(adapting.Height(), 480);
  EXPECT_EQ(Pixels(adapting), Pixels(frame));
  EXPECT_EQ(adapting.TagA(), 3);
  EXPECT_EQ(adapting.TagB(), 4);
}

TEST(CISImageTest, CopyWindowCropsPastesAndClips) {
  struct Case {
    const char* name;
    int target_width, target_height, source_width, source_height, x, y;
    bool result;
    std::vector<std::vector<int>> expected;  // empty: the target stays zero
  };
  // The sizes choose the meaning of x and y. A larger source is cropped: with x 2 and y 3 the
  // first target pixel is source row 3, column 2, which is 32. A smaller source is pasted with its
  // corner at (x, y). A side equal to the target's ignores its offset, as the 3 x 1 row pasted at
  // x 2 shows. A negative offset into a larger source returns false and writes nothing, while a
  // paste wholly outside returns true and also writes nothing.
  const Case cases[] = {
      {"crop", 3, 2, 10, 8, 2, 3, true, {{32, 33, 34}, {42, 43, 44}}},
      {"same size pastes at the origin", 3, 2, 3, 2, 1, 1, true, {{0, 1, 2}, {10, 11, 12}}},
      {"paste", 4, 3, 2, 2, 1, 1, true, {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 10, 11, 0}}},
      {"paste as wide as the target ignores x",
       3,
       3,
       3,
       1,
       2,
       1,
       true,
       {{0, 0, 0}, {0, 1, 2}, {0, 0, 0}}},
      {"negative y", 3, 2, 10, 8, -1, -1, false, {}},
      {"negative x", 3, 2, 10, 8, -1, 0, false, {}},
      {"paste far outside", 3, 3, 2, 2, 50, 50, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CISImage target(c.target_width, c.target_height);
    const CISImage source = Ramp(c.source_width, c.source_height);
    EXPECT_EQ(target.CopyWindow(source, c.x, c.y), c.result);
    if (c.expected.empty()) {
      EXPECT_EQ(Pixels(target), Pixels(CISImage(c.target_width, c.target_height)));
    } else {
      EXPECT_EQ(Pixels(target), c.expected);
    }
  }
}

TEST(CISImageTest, PastesReachingPastTheEdgeAreClipped) {
  // Rows lie one after another in memory, so an unclipped paste would run on into the start of the
  // next row. With a 2 x 2 source at (2, 0) in a 3 x 3 target, one column of it lands and the
  // zeros at the left must stay.
  const struct {
    int target, source, x, y;
    std::vector<std::vector<int>> expected;
  } cases[] = {
      {3, 2, 2, 2, {{0, 0, 0}, {0, 0, 0}, {0, 0, 9}}},
      {3, 2, 2, 0, {{0, 0, 9}, {0, 0, 9}, {0, 0, 0}}},
      {4, 3, 3, 3, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    CISImage target(c.target, c.target);
    CISImage source(c.source, c.source);
    source.Fill(9);
    ASSERT_TRUE(target.CopyWindow(source, c.x, c.y));
    EXPECT_EQ(Pixels(target), c.expected);
  }
}

TEST(CISImageTest, CopyRegion) {
  const CISImage source = Ramp(6, 5);
  struct Case {
    const char* name;
    int x, y, width, height;
    bool result;
    std::vector<std::vector<int>> expected;
  };
  // The right and bottom edges are strict: x 5 plus width 2 is 7, past the 6 columns, so the call
  // fails. Negative offsets are accepted. With y -1, both target rows show source row 0. With x -1
  // and width 3, the two overlapping pixels go to the start of the row and the last one stays
  // zero.
  const Case cases[] = {
      {"inside", 1, 2, 3, 2, true, {{21, 22, 23}, {31, 32, 33}}},
      {"to the far corner", 4, 3, 2, 2, true, {{34, 35}, {44, 45}}},
      {"past the right", 5, 0, 2, 1, false, {}},
      {"past the bottom", 0, 4, 1, 2, false, {}},
      {"negative y reads row 0 again", 0, -1, 2, 2, true, {{0, 1}, {0, 1}}},
      {"negative x copies the overlap", -1, 0, 3, 1, true, {{0, 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CISImage target;
    EXPECT_EQ(target.CopyRegion(source, c.x, c.y, c.width, c.height), c.result);
    if (c.result) {
      EXPECT_EQ(Pixels(target), c.expected);
    }
  }
  // An image that may not resize answers with false here, where CopyFrom throws. A region of
  // exactly its own size is still accepted and brings the source's tags along.
  CISImage fixed(2, 2);
  fixed.SetResizable(false);
  EXPECT_FALSE(fixed.CopyRegion(source, 0, 0, 3, 1));
  CISImage tagged = Ramp(4, 4);
  tagged.SetTags(5, 6);
  EXPECT_TRUE(fixed.CopyRegion(tagged, 1, 1, 2, 2));
  EXPECT_EQ(fixed.TagA(), 5);
  EXPECT_EQ(Pixels(fixed), (std::vector<std::vector<int>>{{11, 12}, {21, 22}}));
}

TEST(CISImageTest, Subsample) {
  CISImage out;
  // Three refusals: 5 columns do not divide by 2, the source is empty, and the step is 0. The
  // output stays empty after them.
  EXPECT_FALSE(out.Subsample(Ramp(5, 4), 2, 0));
  EXPECT_FALSE(out.Subsample(CISImage(), 2, 0));
  EXPECT_FALSE(out.Subsample(Ramp(6, 4), 0, 0));
  EXPECT_EQ(out.Width(), 0);
  CISImage source = Ramp(6, 4);
  source.SetTags(9, 1);
  // The phase shifts the columns; the rows start at 0 in each case. It is reduced to the step, so
  // 3 and -1 both act as 1, although -1 % 2 is -1 in C++.
  const struct {
    int phase;
    std::vector<std::vector<int>> expected;
  } cases[] = {{0, {{0, 2, 4}, {20, 22, 24}}},
               {1, {{1, 3, 5}, {21, 23, 25}}},
               {3, {{1, 3, 5}, {21, 23, 25}}},
               {-1, {{1, 3, 5}, {21, 23, 25}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    ASSERT_TRUE(out.Subsample(source, 2, c.phase));
    EXPECT_EQ(Pixels(out), c.expected);
    EXPECT_EQ(out.TagA(), 9);
  }
}

TEST(CISImageTest, FlipsTransposeAndCanvas) {
  CISImage image = Ramp(3, 3);
  image.SetTags(4, 4);
  ASSERT_TRUE(image.FlipVertical());
  EXPECT_EQ(Pixels(image), (std::vector<std::vector<int>>{{20, 21, 22}, {10, 11, 12}, {0, 1, 2}}));
  // Works on the image already flipped vertically, so the expected pixels are the ramp turned by
  // 180 degrees.
  ASSERT_TRUE(image.FlipHorizontal());
  EXPECT_EQ(Pixels(image), (std::vector<std::vector<int>>{{22, 21, 20}, {12, 11, 10}, {2, 1, 0}}));

  CISImage wide = Ramp(3, 2);
  wide.SetTags(4, 5);
  ASSERT_TRUE(wide.Transpose());
  EXPECT_EQ(Pixels(wide), (std::vector<std::vector<int>>{{0, 10}, {1, 11}, {2, 12}}));
  EXPECT_EQ(wide.TagA(), 4);

  // After the transpose the image is 2 wide and 3 high. Going to 3 x 2 keeps the top left part,
  // drops the last row and adds a zero column. Unlike the transpose, this puts the tags back to -1
  // and 0, the values of a new image.
  ASSERT_TRUE(wide.ResizeCanvas(3, 2));
  EXPECT_EQ(Pixels(wide), (std::vector<std::vector<int>>{{0, 10, 0}, {1, 11, 0}}));
  EXPECT_EQ(wide.TagA(), -1);
  EXPECT_EQ(wide.TagB(), 0);
}

TEST(CISImageTest, MeanAndHistogram) {
  CISImage image(4, 1);
  image.Row(0)[0] = 10;
  image.Row(0)[1] = 10;
  image.Row(0)[2] = 20;
  image.Row(0)[3] = 0;
  float mean = -1;
  int histogram[256];
  // Filled with 99 to show that the call clears the bins itself: bin 255 must read 0. The mean is
  // (10 + 10 + 20 + 0) / 4 = 10.
  std::fill(std::begin(histogram), std::end(histogram), 99);
  ASSERT_TRUE(image.GetMeanAndHistogram(&mean, histogram));
  EXPECT_FLOAT_EQ(mean, 10.0f);
  EXPECT_EQ(histogram[10], 2);
  EXPECT_EQ(histogram[0], 1);
  EXPECT_EQ(histogram[255], 0);
  float untouched = -1;
  // An empty image is a success, but the mean is not written, so the caller must set it
  // beforehand.
  EXPECT_TRUE(CISImage().GetMeanAndHistogram(&untouched, histogram));
  EXPECT_EQ(untouched, -1);
}

// The nine-tap float row: every Create gives 9 x 1 zeros, whatever size is
// asked for and whatever the row held before.
TEST(CISFloatRow9Test, CreateAlwaysGivesNineZeros) {
  for (auto [w, h] : {std::pair{9, 1}, {3, 7}, {100, 100}, {0, 0}, {-1, 5}, {1, 9}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    CISFloatRow9 row(w, h);
    ASSERT_EQ(row.Width(), 9);
    ASSERT_EQ(row.Height(), 1);
    EXPECT_EQ(std::vector<float>(row.Row(0), row.Row(0) + 9), std::vector<float>(9, 0.0f));
    // Filled with a non-zero value because Create must clear the row even though its size stays
    // the same, unlike CISImage.
    row.Fill(2.5f);
    EXPECT_TRUE(row.Create(w, h));
    ASSERT_EQ(row.Width(), 9);
    EXPECT_EQ(std::vector<float>(row.Data(), row.Data() + 9), std::vector<float>(9, 0.0f));
  }
}

TEST(CISFloatRow9Test, FreeEmptiesAndCreateRestoresTheRow) {
  CISFloatRow9 row;
  EXPECT_TRUE(row.Empty());
  row.Create(9, 1);
  row.Free();
  EXPECT_TRUE(row.Empty());
  EXPECT_EQ(row.PixelCount(), 0);
  row.Create(4, 4);
  EXPECT_EQ(row.PixelCount(), 9);
}

TEST(CISFloatRow9Test, CopiesKeepTheValuesAndOtherSizesAreRefused) {
  CISFloatRow9 taps(9, 1);
  for (int k = 0; k < 9; ++k) taps.Row(0)[k] = 0.5f * static_cast<float>(k);
  taps.SetTags(4, 5);
  CISFloatRow9 copy(taps);
  taps.Row(0)[3] = -1.0f;
  EXPECT_FLOAT_EQ(copy.Row(0)[3], 1.5f);
  CISFloatRow9 target(9, 1);
  target.CopyFrom(copy);
  EXPECT_FLOAT_EQ(target.Row(0)[8], 4.0f);
  EXPECT_EQ(target.TagA(), 4);
  EXPECT_EQ(target.TagB(), 5);

  // A fixed row could not hold a copy of another size even when resizable.
  CISFloatRow9 empty;
  // Resizable is true here, yet the copy is refused: the empty source has width 0 and the target
  // can hold nine values or none. The target keeps its taps.
  ASSERT_TRUE(empty.Resizable());
  EXPECT_EQ(ErrorCode([&] { target.CopyFrom(empty); }), kISErrImageConvert);
  EXPECT_EQ(target.Width(), 9);
  EXPECT_FLOAT_EQ(target.Row(0)[8], 4.0f);
}

TEST(CISFloatMatrixTest, FloatImagesAndTwoPlaneMapsKeepTheirPlanesApart) {
  CISFloatMaps maps(3, 2);
  // Both planes get a value at the same place, row 1, column 2, which is index 1 * 3 + 2 = 5
  // within each plane. Planes that shared memory would show the second value twice.
  maps.Row(1, 0)[2] = 7.25f;
  maps.Row(1, 1)[2] = -3.5f;
  EXPECT_FLOAT_EQ(maps.Data(0)[5], 7.25f);
  EXPECT_FLOAT_EQ(maps.Data(1)[5], -3.5f);
  CISFloatMaps copy;
  copy.CopyFrom(maps);
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_FLOAT_EQ(copy.Row(1, 1)[2], -3.5f);
  CISFloatImage plane(5, 4);
  EXPECT_EQ(plane.PixelCount(), 20);
  EXPECT_FLOAT_EQ(plane.Row(3)[4], 0.0f);
}

TEST(InvertImageTest, InvertsEqualSizesOnly) {
  const CISImage source = Ramp(3, 2);
  // Both images have six pixels, so comparing pixel counts would not be enough: width and height
  // must each match.
  CISImage other = Ramp(2, 3);
  EXPECT_FALSE(InvertImage(source, other));
  EXPECT_EQ(Pixels(other), Pixels(Ramp(2, 3)));
  CISImage out(3, 2);
  ASSERT_TRUE(InvertImage(source, out));
  EXPECT_EQ(Pixels(out), (std::vector<std::vector<int>>{{255, 254, 253}, {245, 244, 243}}));
}

// Written from the resampling rule, independently of the implementation.
CISImage ReferenceBicubic(const CISImage& s, int wd, int hd) {
  // A cubic through four neighbours that gives p1 at t = 0 and p2 at t = 1. Outside that range it
  // extrapolates, which happens near the borders.
  auto cubic = [](double p0, double p1, double p2, double p3, double t) {
    const double a = -0.5 * p0 + 1.5 * p1 - 1.5 * p2 + 0.5 * p3;
    const double b = p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3;
    const double c = -0.5 * p0 + 0.5 * p2;
    return ((a * t + b) * t + c) * t + p1;
  };
  // Picks the second of four taps, b - 1 to b + 2, and keeps them inside the image. For size 20
  // and position 18.18 the base is 17, the taps are 16 to 19 and t is 1.18. Positions below 2 use
  // base 1, so position 0 is extrapolated with t = -1. This needs at least four pixels.
  auto base = [](float pos, int size) {
    int b = static_cast<int>(pos);
    if (b > size - 3) b = size - 3;
    return b < 2 ? 1 : b;
  };
  CISImage d(wd, hd);
  // Positions are computed in float and the weights in double. Changing the float part could move
  // a position across a whole number and pick other taps.
  const float rx = static_cast<float>(s.Width()) / wd;
  const float ry = static_cast<float>(s.Height()) / hd;
  for (int i = 0; i < hd; ++i) {
    const float sy = i * ry;
    const int iy = base(sy, s.Height());
    for (int j = 0; j < wd; ++j) {
      const float sx = j * rx;
      const int ix = base(sx, s.Width());
      double col[4];
      for (int k = 0; k < 4; ++k) {
        const int c = ix - 1 + k;
        col[k] = cubic(s.Row(iy - 1)[c], s.Row(iy)[c], s.Row(iy + 1)[c], s.Row(iy + 2)[c],
                       static_cast<double>(sy) - iy);
      }
      double v = cubic(col[0], col[1], col[2], col[3], static_cast<double>(sx) - ix);
      // The fraction is dropped, not rounded, before the value is limited to 0..255.
      v = std::trunc(v);
      d.Row(i)[j] = v >= 255 ? 255 : v <= 0 ? 0 : static_cast<unsigned char>(v);
    }
  }
  return d;
}

// Neighbours jump by about 91 across and 37 down before wrapping at 256, so a wrong tap or swapped
// axes change the result.
CISImage Texture(int width, int height) {
  CISImage image(width, height);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      image.Row(i)[j] = static_cast<unsigned char>((i * 37 + j * 91 + (i * j) % 53) % 256);
    }
  }
  return image;
}

TEST(ResizeBicubicTest, MatchesTheDoublePrecisionReference) {
  // Covers shrinking, enlarging, the smallest usable source of 4 x 4, and a width that stays at 31
  // while the height changes.
  const struct {
    int ws, hs, wd, hd;
  } cases[] = {{20, 16, 11, 7}, {8, 8, 19, 23}, {4, 4, 9, 9}, {31, 12, 31, 30}, {17, 9, 5, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ws) + "x" + std::to_string(c.hs) + " to " + std::to_string(c.wd) +
                 "x" + std::to_string(c.hd));
    const CISImage source = Texture(c.ws, c.hs);
    CISImage out(c.wd, c.hd);
    ResizeBicubic(source, out);
    EXPECT_EQ(Pixels(out), Pixels(ReferenceBicubic(source, c.wd, c.hd)));
  }
}

TEST(ResizeBicubicTest, SameSizeReproducesInteriorPixels) {
  const CISImage source = Texture(12, 10);
  CISImage out(12, 10);
  ResizeBicubic(source, out);
  // The range is 2 to size - 3, where the base is the pixel itself and t is 0, so the cubic
  // returns the source value exactly. Pixel 0 is extrapolated and need not match.
  for (int i = 2; i < 10 - 3 + 1; ++i) {
    for (int j = 2; j < 12 - 3 + 1; ++j)
      EXPECT_EQ(out.Row(i)[j], source.Row(i)[j]) << i << "," << j;
  }
}

TEST(ResizeBicubicTest, TooSmallSourcesLeaveTheDestinationUntouched) {
  CISImage expected(5, 5);
  expected.Fill(77);
  // With fewer than four pixels along a side the four taps have no room, so nothing is written and
  // the fill of 77 must survive.
  for (auto [w, h] : {std::pair{3, 8}, {8, 3}, {1, 1}, {0, 0}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    CISImage out(5, 5);
    out.Fill(77);
    ResizeBicubic(w > 0 ? Texture(w, h) : CISImage(), out);
    EXPECT_EQ(Pixels(out), Pixels(expected));
  }
}

}  // namespace
}  // namespace diag
