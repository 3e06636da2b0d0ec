// Image primitives: the documented edge cases as one table, brute-force references for the
// window filters, and a double-precision reference for the bicubic resize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/background_filters.h"
#include "imaging/bicubic_resize.h"
#include "imaging/integral_table.h"
#include "imaging/mask_operations.h"
#include "imaging/picture_check.h"
#include "imaging/replicate_edges.h"

namespace sensor::imaging {
namespace {

// A width x height byte image with row pointers, sized exactly so that ASan sees any overread.
struct Image {
  // The row pointers point into this object's own buffer. Moving an Image keeps that buffer and so
  // the pointers, but a copy's pointers would still lead to the source's pixels.
  Image(int w, int h, uint8_t fill = 0) : width(w), height(h), pixels(size_t(w) * h, fill) {
    for (int y = 0; y < h; ++y) row_pointers.push_back(pixels.data() + size_t(y) * w);
  }
  // Takes the row first, whereas the constructor takes the width first.
  uint8_t& at(int y, int x) { return pixels[size_t(y) * width + x]; }
  uint8_t* const* rows() { return row_pointers.data(); }
  int width, height;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t*> row_pointers;
};

// The generator is passed by reference, so successive calls give different images while a fixed
// seed keeps the whole sequence repeatable.
Image RandomImage(int w, int h, std::mt19937& rng) {
  Image image(w, h);
  for (auto& p : image.pixels) p = static_cast<uint8_t>(rng() & 255);
  return image;
}

int CountValue(const Image& image, uint8_t value) {
  return static_cast<int>(std::count(image.pixels.begin(), image.pixels.end(), value));
}

// One documented edge case: the reason names it in a failure's trace, and the check builds its own
// images, so cases do not depend on each other or on their order.
struct EdgeCase {
  std::string reason;
  std::function<void()> check;
};

const std::vector<EdgeCase>& EdgeCases() {
  static const std::vector<EdgeCase> cases = {
      {"integral table of a white 640 x 480 image stays inside int32",
       [] {
         Image image(640, 480, 255);
         // One extra row and column hold the leading zeros. The -7 filling shows whether the
         // builder really clears them instead of relying on a zeroed table.
         std::vector<int32_t> table(641 * 481, -7);
         BuildIntegralTable(image.pixels.data(), table.data(), 480, 640);
         // 640 x 480 x 255 = 78,336,000, the largest sum this image size can reach.
         EXPECT_EQ(table.back(), 78'336'000);
         EXPECT_EQ(table[0], 0);
         EXPECT_EQ(table[641 * 200], 0);  // column 0 cleared
         BuildIntegralTableSigned(image.pixels.data(), table.data(), 480, 640);
         EXPECT_EQ(table.back(), -307'200);  // every 255 reads as -1
       }},
      {"integral table of an empty image writes nothing",
       [] {
         // Four entries are what the leading row of a 3-wide table would take. With height 0 not
         // even that row may be written, and the null image must not be read.
         std::vector<int32_t> table(4, -7);
         BuildIntegralTable(nullptr, table.data(), 0, 3);
         EXPECT_EQ(table, std::vector<int32_t>(4, -7));
       }},
      {"block maxima of 1240 x 422: the 8-column last block and the partial last block row",
       [] {
         // 1240 / 16 leaves a 78th block column of 8 pixels, and 422 / 16 leaves a 27th block row
         // of 6 pixels. Both bright pixels lie in such partial blocks at the border.
         Image image(1240, 422), smooth(1240, 422), scratch(1240, 422);
         image.at(420, 500) = 77;   // block row 26, the partial row of pixel rows 416..421
         image.at(100, 1239) = 90;  // block column 77, pixel columns 1232..1239
         BlockMaxBackground(image.pixels.data(), smooth.pixels.data(), scratch.pixels.data(), 1240,
                            422, 16);
         // Column 500 lies in block column 31, pixel columns 496..511, so the maximum must fill
         // exactly that block.
         for (int y = 416; y < 422; ++y)
           for (int x = 496; x < 512; ++x) EXPECT_EQ(scratch.at(y, x), 77);
         EXPECT_EQ(scratch.at(415, 500), 0);      // the border block above keeps its own maximum
         EXPECT_EQ(scratch.at(23 * 16, 500), 0);  // inner row 23 does not reach row 26
         EXPECT_EQ(scratch.at(100, 1232), 90);
         EXPECT_EQ(scratch.at(100, 1231), 0);
         // The count rules out spreading anywhere else: the partial block has 6 rows of 16 pixels,
         // 96 in all.
         EXPECT_EQ(CountValue(scratch, 77), 6 * 16);
       }},
      {"block maxima of one bright pixel spread over blocks 8..12",
       [] {
         Image image(640, 480), smooth(640, 480), scratch(640, 480);
         // The pixel lies in block (10, 10). Inner blocks take the maximum over two blocks in each
         // direction, so the value appears in 5 x 5 blocks, pixel rows and columns 128..207.
         image.at(10 * 16 + 3, 10 * 16 + 9) = 200;
         BlockMaxBackground(image.pixels.data(), smooth.pixels.data(), scratch.pixels.data(), 640,
                            480, 16);
         for (int y = 0; y < 480; ++y) {
           for (int x = 0; x < 640; ++x) {
             const bool inside = y / 16 >= 8 && y / 16 <= 12 && x / 16 >= 8 && x / 16 <= 12;
             // A failed ASSERT returns from this lambda only; the remaining edge cases still run.
             ASSERT_EQ(scratch.at(y, x), inside ? 200 : 0) << y << "," << x;
           }
         }
         EXPECT_EQ(smooth.at(10 * 16, 10 * 16), 200);  // window inside the bright blocks
         EXPECT_GT(smooth.at(8 * 16, 8 * 16), 0);      // window half outside them
         EXPECT_LT(smooth.at(8 * 16, 8 * 16), 200);
       }},
      {"block maxima of an image smaller than one block: all border, no smoothing",
       [] {
         Image image(5, 3), smooth(5, 3), scratch(5, 3);
         // The whole image is one partial block, so its maximum of 60 fills all 15 pixels. It is
         // also too small for the smoothing window, which leaves the result as it is.
         image.at(2, 4) = 60;
         BlockMaxBackground(image.pixels.data(), smooth.pixels.data(), scratch.pixels.data(), 5, 3,
                            16);
         EXPECT_EQ(CountValue(scratch, 60), 15);
         EXPECT_EQ(CountValue(smooth, 60), 15);
       }},
      {"box mean of a constant image keeps the constant, corners included",
       [] {
         Image image(40, 41, 93), copy(40, 41);
         // The sum has to be divided by the pixels really inside the window. At a corner these are
         // 17 x 17 = 289; dividing by the full 33 x 33 = 1089 would turn 93 into 24.
         BoxMeanClipped(image.pixels.data(), copy.pixels.data(), 40, 41, 16);
         EXPECT_EQ(CountValue(image, 93), 40 * 41);
         EXPECT_EQ(CountValue(copy, 93), 40 * 41);
       }},
      {"box mean below 2r+1 wide or 2r+2 high copies and leaves the image",
       [] {
         std::mt19937 rng(5);
         // With radius 16 the limits are 33 columns and 34 rows. The first size misses only the
         // width by one, the second only the height by one, and the third misses both.
         for (auto [w, h] : {std::pair{32, 40}, std::pair{40, 33}, std::pair{1, 1}}) {
           Image image = RandomImage(w, h, rng), copy(w, h);
           const auto before = image.pixels;
           BoxMeanClipped(image.pixels.data(), copy.pixels.data(), w, h, 16);
           EXPECT_EQ(image.pixels, before);
           EXPECT_EQ(copy.pixels, before);
         }
       }},
      {"resize of a constant image keeps the constant",
       [] {
         // The cubic's coefficients cancel when its four inputs are equal, leaving p1, so any
         // scale must return 141. The target starts at 0, so the count also shows that each pixel
         // was written.
         Image source(390, 852, 141), target(352, 496);
         ResizeBicubic(source.rows(), target.rows(), 390, 852, 352, 496);
         EXPECT_EQ(CountValue(target, 141), 352 * 496);
       }},
      {"resize to the same size keeps inner pixels but not the first row and column",
       [] {
         std::mt19937 rng(11);
         Image source = RandomImage(20, 16, rng), target(20, 16);
         ResizeBicubic(source.rows(), target.rows(), 20, 16, 20, 16);
         // At equal sizes the step is 1, so positions 1..size-3 are their own source index with t
         // = 0, where the cubic returns p1 unchanged. Position 0 has its index clamped to 1, which
         // makes t = -1 and extrapolates instead.
         for (int y = 1; y <= 16 - 3; ++y)
           for (int x = 1; x <= 20 - 3; ++x) EXPECT_EQ(target.at(y, x), source.at(y, x));
         bool first_row_differs = false, first_column_differs = false;
         // One differing pixel is enough, since with random data an extrapolated value may happen
         // to equal its source.
         for (int x = 0; x < 20; ++x) first_row_differs |= target.at(0, x) != source.at(0, x);
         for (int y = 0; y < 16; ++y) first_column_differs |= target.at(y, 0) != source.at(y, 0);
         EXPECT_TRUE(first_row_differs);
         EXPECT_TRUE(first_column_differs);
       }},
      {"resize from a source under 4 x 4 writes nothing",
       [] {
         // Each source is short on one side only, so width and height are tested separately. The
         // 17s must survive both calls.
         Image source(3, 9, 200), target(8, 8, 17);
         ResizeBicubic(source.rows(), target.rows(), 3, 9, 8, 8);
         Image short_source(9, 3, 200);
         ResizeBicubic(short_source.rows(), target.rows(), 9, 3, 8, 8);
         EXPECT_EQ(CountValue(target, 17), 64);
       }},
      {"cubic kernel passes through p1 at t = 0 and p2 at t = 1",
       [] {
         // Exact comparison is fine here: the inputs are small integers and t is 0 or 1, so no
         // step of the polynomial rounds.
         EXPECT_EQ(CubicInterpolate(10, 20, 70, 5, 0.0f), 20.0f);
         EXPECT_EQ(CubicInterpolate(10, 20, 70, 5, 1.0f), 70.0f);
       }},
      {"centre crop takes the middle and refuses a larger window",
       [] {
         Image source(432, 896);
         for (int y = 0; y < 896; ++y)
           for (int x = 0; x < 432; ++x) source.at(y, x) = static_cast<uint8_t>(x + y);
         Image target(390, 852);
         CropCentre(source.pixels.data(), 432, 896, target.pixels.data(), 390, 852);
         // The margins are halved: (896 - 852) / 2 = 22 rows and (432 - 390) / 2 = 21 columns.
         EXPECT_EQ(target.at(0, 0), source.at(22, 21));
         EXPECT_EQ(target.at(851, 389), source.at(22 + 851, 21 + 389));
         // A window 5 wide does not fit a source 4 wide, although the heights agree; all 20 target
         // pixels must keep their 9.
         Image small(4, 4, 3), big(5, 4, 9);
         CropCentre(small.pixels.data(), 4, 4, big.pixels.data(), 5, 4);
         EXPECT_EQ(CountValue(big, 9), 20);
       }},
      {"erosion: a zero on the border clears nothing, one at (1, 1) clears the corner 3 x 3",
       [] {
         Image mask(6, 5, 255), out(6, 5);
         // With radius 1 only zeros at least one pixel from every border count as centres, so this
         // one is passed over and the output is entirely 255.
         mask.at(0, 0) = 0;
         EXPECT_EQ(ErodeMask(mask.rows(), out.rows(), 6, 5, 1), 0);
         EXPECT_EQ(CountValue(out, 255), 30);
         mask.at(0, 0) = 255;
         // The 3 x 3 square around (1, 1) covers rows and columns 0..2, so a centre that is not on
         // the border can still clear border pixels.
         mask.at(1, 1) = 0;
         ErodeMask(mask.rows(), out.rows(), 6, 5, 1);
         EXPECT_EQ(CountValue(out, 0), 9);
         for (int y = 0; y < 3; ++y)
           for (int x = 0; x < 3; ++x) EXPECT_EQ(out.at(y, x), 0);
       }},
      {"erosion with 2r >= height only fills",
       [] {
         // The mask is all zeros, yet with radius 2 and height 4 no row lies two away from both
         // borders. No centre is visited, and the output keeps its filling of 255.
         Image mask(9, 4), out(9, 4);
         ErodeMask(mask.rows(), out.rows(), 9, 4, 2);
         EXPECT_EQ(CountValue(out, 255), 36);
       }},
      {"cross dilation: a cross inside, nothing from a corner, one pixel from an edge",
       [] {
         Image mask(7, 7), out(7, 7);
         // The centre and its four neighbours make 5 pixels, all away from the border.
         mask.at(3, 3) = 255;
         DilateMaskCross(mask.rows(), out.rows(), 7, 7);
         EXPECT_EQ(CountValue(out, 255), 5);
         EXPECT_EQ(out.at(2, 3), 255);
         EXPECT_EQ(out.at(3, 4), 255);
         mask.at(3, 3) = 0;
         // Both neighbours of the corner, (0, 1) and (1, 0), are border pixels themselves, and the
         // expected count of 0 means that border pixels are not set in the output.
         mask.at(0, 0) = 255;
         DilateMaskCross(mask.rows(), out.rows(), 7, 7);
         EXPECT_EQ(CountValue(out, 255), 0);
         mask.at(0, 0) = 0;
         // Of the pixels this one could reach, only (1, 3) is off the border; the source pixel
         // itself is not carried over either.
         mask.at(0, 3) = 255;
         DilateMaskCross(mask.rows(), out.rows(), 7, 7);
         EXPECT_EQ(CountValue(out, 255), 1);
         EXPECT_EQ(out.at(1, 3), 255);
       }},
      {"region gradient: a one-pixel region gives 0, a striped region its mean steps",
       [] {
         Image image(5, 4), labels(5, 4);
         // A single labelled pixel has no neighbour in its region, so there are no pairs to
         // average and the answer must be 0 whatever its brightness.
         labels.at(2, 2) = 7;
         image.at(2, 2) = 100;
         EXPECT_EQ(RegionMeanGradient(image.rows(), labels.rows(), 5, 4, 7), 0);
         Image stripes(4, 4), all(4, 4, 1);
         for (int y = 0; y < 4; ++y)
           for (int x = 0; x < 4; ++x) stripes.at(y, x) = static_cast<uint8_t>(x % 2 ? 30 : 0);
         // Horizontal mean 30 over 9 pairs, vertical mean 0: (30 + 0 + 1) / 2.
         EXPECT_EQ(RegionMeanGradient(stripes.rows(), all.rows(), 4, 4, 1), 15);
         // A single row gives 0 even though its horizontal steps are 30.
         EXPECT_EQ(RegionMeanGradient(stripes.rows(), all.rows(), 4, 1, 1), 0);
       }},
      {"replicate edges with r >= height - r fills only the top and bottom rows",
       [] {
         Image image(6, 6);
         for (int y = 0; y < 6; ++y)
           for (int x = 0; x < 6; ++x) image.at(y, x) = static_cast<uint8_t>(10 * y + x);
         // 3 < 6 - 3 is false, so the side pass is skipped and each row keeps its own column
         // values.
         ReplicateEdges(image.pixels.data(), 6, 6, 1, 3);
         // Rows 0..2 copy row 3; then rows 3..5 copy row 2, which by then is row 3.
         for (int y = 0; y < 6; ++y)
           for (int x = 0; x < 6; ++x) EXPECT_EQ(image.at(y, x), 30 + x) << y << "," << x;
       }},
      {"replicate edges fills sides from the inner columns, then corners from the rows",
       [] {
         Image image(8, 7);
         for (int y = 0; y < 7; ++y)
           for (int x = 0; x < 8; ++x) image.at(y, x) = static_cast<uint8_t>(10 * y + x);
         // Row 3 takes its left side from column 2 (32) and its right side from column 5 (35). The
         // corners then copy rows 2 and 4 with their sides already filled, giving 22 and 45; with
         // the passes swapped they would keep unfilled values.
         ReplicateEdges(image.pixels.data(), 8, 7, 2, 2);
         EXPECT_EQ(image.at(3, 0), 32);
         EXPECT_EQ(image.at(3, 7), 35);
         EXPECT_EQ(image.at(0, 0), 22);
         EXPECT_EQ(image.at(6, 7), 45);
         EXPECT_EQ(image.at(3, 4), 34);
       }},
      {"replicate edges on images smaller than the margin stays inside",
       [] {
         // At 3 x 3 and 9 x 1 no pass has a source row. At 1 x 9 the sides are skipped, but the
         // top and bottom still copy from row 4. The buffers fit exactly, so ASan catches a step
         // outside.
         for (auto [w, h] : {std::pair{3, 3}, std::pair{1, 9}, std::pair{9, 1}}) {
           Image image(w, h, 5);
           ReplicateEdges(image.pixels.data(), w, h, 4, 4);
           EXPECT_EQ(CountValue(image, 5), w * h);
         }
       }},
  };
  return cases;
}

TEST(ImagePrimitivesTest, EdgeCases) {
  for (const EdgeCase& edge_case : EdgeCases()) {
    // Attaches the reason to each failure inside the check, which otherwise would show only a line
    // within a lambda.
    SCOPED_TRACE(edge_case.reason);
    edge_case.check();
  }
}

// Mean over the clipped window, straight from the definition.
uint8_t BruteBoxMean(const Image& image, int y, int x, int r) {
  // The window always contains (y, x) itself, so n is at least 1. The integer division rounds
  // down, and the filter has to match that exactly.
  int sum = 0, n = 0;
  for (int yy = std::max(0, y - r); yy <= std::min(image.height - 1, y + r); ++yy) {
    for (int xx = std::max(0, x - r); xx <= std::min(image.width - 1, x + r); ++xx) {
      sum += image.pixels[size_t(yy) * image.width + xx];
      ++n;
    }
  }
  return static_cast<uint8_t>(std::min(sum / n, 255));
}

TEST(ImagePrimitivesTest, BoxMeanMatchesTheDefinitionOverRandomSizesAndRadii) {
  std::mt19937 rng(2026);
  for (int trial = 0; trial < 40; ++trial) {
    // Radii run from 0 to 8, and the sizes start at the smallest the filter accepts, 2r+1 by 2r+2,
    // so the trials never fall into the copy-only path.
    const int radius = static_cast<int>(rng() % 9);
    const int width = 2 * radius + 1 + static_cast<int>(rng() % 23);
    const int height = 2 * radius + 2 + static_cast<int>(rng() % 23);
    const Image input = RandomImage(width, height, rng);
    Image filtered(width, height), copy(width, height);
    // The filter works in place: this image is both input and output, and the second buffer has to
    // end up with the unfiltered pixels.
    filtered.pixels = input.pixels;
    BoxMeanClipped(filtered.pixels.data(), copy.pixels.data(), width, height, radius);
    SCOPED_TRACE(::testing::Message() << width << "x" << height << " r=" << radius);
    ASSERT_EQ(copy.pixels, input.pixels);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(filtered.at(y, x), BruteBoxMean(input, y, x, radius));
  }
}

TEST(ImagePrimitivesTest, IntegralTablesMatchDirectSums) {
  std::mt19937 rng(7);
  const Image image = RandomImage(13, 9, rng);
  std::vector<int32_t> table(14 * 10), signed_table(14 * 10);
  BuildIntegralTable(image.pixels.data(), table.data(), 9, 13);
  BuildIntegralTableSigned(image.pixels.data(), signed_table.data(), 9, 13);
  for (int y0 = 0; y0 < 9; y0 += 2) {
    for (int x0 = 0; x0 < 13; x0 += 3) {
      // Both corners are inclusive and clipped to the image, so the windows shrink towards the far
      // edges; from (8, 12) only a single pixel is left.
      const int y1 = std::min(8, y0 + 4), x1 = std::min(12, x0 + 5);
      int sum = 0, signed_sum = 0;
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          sum += image.pixels[y * 13 + x];
          // The signed table reads each byte as two's complement, so 200 counts as -56.
          signed_sum += static_cast<int8_t>(image.pixels[y * 13 + x]);
        }
      }
      EXPECT_EQ(WindowSum(table.data(), 13, y0, x0, y1, x1), sum);
      EXPECT_EQ(WindowSum(signed_table.data(), 13, y0, x0, y1, x1), signed_sum);
    }
  }
}

// Evaluates the cubic by Horner's rule in double precision. At t = 0 only p1 remains, and at t = 1
// the terms add up to p2.
double CubicReference(double p0, double p1, double p2, double p3, double t) {
  return (((-p0 + p1 - p2 + p3) * t + (2 * p0 - 2 * p1 + p2 - p3)) * t + (p2 - p0)) * t + p1;
}

// Interpolates four source columns vertically at ty, then the four results horizontally at tx.
int ReferenceBicubic(Image& source, int i, int j, int dw, int dh) {
  auto tap = [](int position, double step, int size, int* index) {
    // Positions map by the plain size ratio, without a half-pixel shift. The index is held to
    // 1..size-3 so that the taps index-1..index+2 stay inside, which lets t leave 0..1 at the
    // edges: position 351 of 390 -> 352 is 388.89, index 387, t = 1.89.
    const double f = position * step;
    *index = std::max(1, std::min(static_cast<int>(f), size - 3));
    return f - *index;
  };
  int iy, ix;
  const double ty = tap(i, double(source.height) / dh, source.height, &iy);
  const double tx = tap(j, double(source.width) / dw, source.width, &ix);
  double v[4];
  for (int k = 0; k < 4; ++k) {
    const int c = ix - 1 + k;
    v[k] = CubicReference(source.at(iy - 1, c), source.at(iy, c), source.at(iy + 1, c),
                          source.at(iy + 2, c), ty);
  }
  const double result = CubicReference(v[0], v[1], v[2], v[3], tx);
  // Truncates before clamping, as the edges may overshoot 0..255 through extrapolation.
  return std::clamp(static_cast<int>(std::trunc(result)), 0, 255);
}

TEST(ImagePrimitivesTest, BicubicResizeStaysWithinOneLevelOfDoublePrecision) {
  std::mt19937 rng(99);
  struct Size {
    int sw, sh, dw, dh;
  };
  // The sizes combine shrinking and enlarging per axis. 4 x 4 is the smallest source accepted;
  // there the index is 1 at every position and only t varies.
  for (const Size s : {Size{390, 852, 352, 496}, Size{4, 4, 9, 7}, Size{37, 23, 11, 50}}) {
    Image source = RandomImage(s.sw, s.sh, rng), target(s.dw, s.dh);
    ResizeBicubic(source.rows(), target.rows(), s.sw, s.sh, s.dw, s.dh);
    // Keeps the largest deviation so a failure reports one figure per size. One level is allowed
    // because truncation turns a tiny rounding difference around a whole number into a full step.
    int worst = 0;
    for (int i = 0; i < s.dh; ++i)
      for (int j = 0; j < s.dw; ++j)
        worst =
            std::max(worst, std::abs(target.at(i, j) - ReferenceBicubic(source, i, j, s.dw, s.dh)));
    EXPECT_LE(worst, 1) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
  }
}

TEST(ImagePrimitivesTest, ErosionMatchesTheDefinitionOnRandomMasks) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 30; ++trial) {
    // Sides of 1..20 with radii of 0..3 include masks too small to have any centre; the loops
    // below then do nothing and the expected output stays at 255.
    const int width = 1 + static_cast<int>(rng() % 20), height = 1 + static_cast<int>(rng() % 20);
    const int radius = static_cast<int>(rng() % 4);
    Image mask(width, height), out(width, height), expected(width, height, 255);
    for (auto& p : mask.pixels) p = (rng() % 7 == 0) ? 0 : 255;
    for (int y = radius; y < height - radius; ++y) {
      for (int x = radius; x < width - radius; ++x) {
        // Each zero clears the square around it, and overlapping squares do no harm because the
        // expected image is only ever changed from 255 to 0.
        if (mask.at(y, x) != 0) continue;
        for (int yy = y - radius; yy <= y + radius; ++yy)
          for (int xx = x - radius; xx <= x + radius; ++xx) expected.at(yy, xx) = 0;
      }
    }
    ErodeMask(mask.rows(), out.rows(), width, height, radius);
    ASSERT_EQ(out.pixels, expected.pixels) << width << "x" << height << " r=" << radius;
  }
}

}  // namespace
}  // namespace sensor::imaging

namespace sensor::imaging {
namespace {

// Row likeness per kind of region: what is no picture scores near 0, what a sensor could see
// scores high, and a region without variance is never taken for nonsense. Regions reaching past
// the frame are read inside it only (ASan sees any read beyond).
TEST(PictureCheckTest, RowLikenessTellsNonsenseFromPictures) {
  constexpr int kWidth = 96, kHeight = 64;
  std::mt19937 random(7);
  // Calls the pixel function once per pixel, row by row, so a function that draws from the
  // generator gives a repeatable frame. Values outside 0..255 are clamped rather than wrapped.
  const auto frame_of = [&](const std::function<int(int x, int y)>& pixel) {
    std::vector<uint8_t> f(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        f[static_cast<size_t>(y) * kWidth + x] =
            static_cast<uint8_t>(std::clamp(pixel(x, y), 0, 255));
    return f;
  };
  // The region lists rows before columns, each as a half-open range, which is why {10, 10, ...}
  // further down is empty.
  const FrameRegion whole{0, kHeight, 0, kWidth};
  // The frames are built in the order listed and share one generator, so a new case that draws
  // random numbers changes the noise of those after it.
  const struct {
    const char* why;
    std::vector<uint8_t> frame;
    FrameRegion region;
    bool picture;
  } cases[] = {
      {"random bytes", frame_of([&](int, int) { return static_cast<int>(random() >> 24); }), whole,
       false},
      {"random bytes in a region reaching past the frame",
       frame_of([&](int, int) { return static_cast<int>(random() >> 24); }),
       {-10, kHeight + 10, -10, kWidth + 10},
       false},
      {"uniform: no variance, no nonsense", frame_of([](int, int) { return 128; }), whole, true},
      {"ridges across the rows, period 9",
       frame_of([](int, int y) { return 128 + static_cast<int>(60 * std::sin(2 * M_PI * y / 9)); }),
       whole, true},
      {"ridges along the rows under noise of +-20", frame_of([&](int x, int) {
         // The sine swings by 60 and the noise by 20, so values stay within 48..208 and clamping
         // does not flatten the ridges.
         return 128 + static_cast<int>(60 * std::sin(2 * M_PI * x / 9)) +
                static_cast<int>(random() % 41) - 20;
       }),
       whole, true},
      {"a shaded platen", frame_of([](int x, int y) { return 40 + x + y; }), whole, true},
      {"an empty region", frame_of([](int, int) { return 0; }), {10, 10, 0, kWidth}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LooksLikePicture(c.frame.data(), kWidth, kHeight, c.region), c.picture)
        << c.why << ": " << RowLikenessPercent(c.frame.data(), kWidth, kHeight, c.region);
  }
}

// Finished images: nonsense alike along one direction only (a stuck line, rows twice, either way
// round) is no print, nor is blurred noise, alike both ways but changing in no direction; ridges
// some nine pixels apart are one whichever way they run or curve, under noise too, and so is an
// image without variance (judged elsewhere).
TEST(PictureCheckTest, APrintHasNeighboursAlikeAndChangesAlongRidges) {
  constexpr int kWidth = 120, kHeight = 160;
  std::mt19937 random(11);
  // The noise is drawn once and looked up by position, because the blur and the repeated rows and
  // columns need the same value again at the same place.
  std::vector<int> noise(static_cast<size_t>(kWidth) * kHeight);
  for (int& n : noise) n = static_cast<int>(random() >> 24);
  const auto at = [&](int x, int y) { return noise[static_cast<size_t>(y) * kWidth + x]; };
  const auto image_of = [&](const std::function<int(int x, int y)>& pixel) {
    std::vector<uint8_t> f(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        f[static_cast<size_t>(y) * kWidth + x] =
            static_cast<uint8_t>(std::clamp(pixel(x, y), 0, 255));
    return f;
  };
  // A wave of period 9 pixels that changes along the given angle: at 0 it varies with x only, at
  // M_PI / 2 with y only.
  const auto ridges = [](double x, double y, double angle) {
    return 128 + static_cast<int>(
                     70 * std::sin(2 * M_PI * (x * std::cos(angle) + y * std::sin(angle)) / 9));
  };
  // Noise blurred 3 x 3, twice: neighbours alike both ways, changes in no direction.
  std::vector<int> blurred = noise;
  for (int pass = 0; pass < 2; ++pass) {
    // Each pass reads from a copy; blurring in place would mix pixels already averaged into their
    // neighbours.
    const std::vector<int> from = blurred;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // The window is clipped, so n is 9 inside, 6 on an edge and 4 in a corner; adding n / 2
        // rounds to the nearest level.
        int sum = 0, n = 0;
        for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, kHeight - 1); ++yy)
          for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, kWidth - 1); ++xx)
            sum += from[static_cast<size_t>(yy) * kWidth + xx], ++n;
        blurred[static_cast<size_t>(y) * kWidth + x] = (sum + n / 2) / n;
      }
  }
  const struct {
    const char* why;
    std::vector<uint8_t> image;
    bool print;
  } cases[] = {
      {"random bytes", image_of(at), false},
      {"noise blurred 3 x 3 twice, contrast stretched", image_of([&](int x, int y) {
         // Averaging narrows the spread around the middle, so the distance from 128 is multiplied
         // by 4 to restore contrast before the clamp.
         return 128 + (blurred[static_cast<size_t>(y) * kWidth + x] - 128) * 4;
       }),
       false},
      {"ridges in circles around the middle (a whorl)", image_of([&](int x, int y) {
         const double r = std::hypot(x - kWidth / 2.0, y - kHeight / 2.0);
         return 128 + static_cast<int>(70 * std::sin(2 * M_PI * r / 9));
       }),
       true},
      // What a model's correction makes of it: dark straight edges where its geometry ends and
      // its gain darkens the corners. Those edges belong to no finger.
      {"noise blurred 3 x 3 twice inside a model's dark edges", image_of([&](int x, int y) {
         // The distance to the nearest of the left, right and bottom borders; the top has no dark
         // edge. Below 6 the pixel is black, from 6 to 9 it rises through 1/5 to 4/5 of its level,
         // and from 10 on it is unchanged.
         const int edge = std::min({x, kWidth - 1 - x, kHeight - 1 - y});
         const int inside = 160 + (blurred[static_cast<size_t>(y) * kWidth + x] - 128) * 2;
         return edge < 6 ? 0 : edge < 10 ? inside * (edge - 5) / 5 : inside;
       }),
       false},
      {"one row as every row", image_of([&](int x, int) { return at(x, 0); }), false},
      {"one column as every column", image_of([&](int, int y) { return at(0, y); }), false},
      {"rows each twice", image_of([&](int x, int y) { return at(x, y / 2 * 2); }), false},
      {"columns each twice", image_of([&](int x, int y) { return at(x / 2 * 2, y); }), false},
      {"uniform: no variance", image_of([](int, int) { return 200; }), true},
      {"ridges across the rows", image_of([&](int x, int y) { return ridges(x, y, M_PI / 2); }),
       true},
      {"ridges along the rows", image_of([&](int x, int y) { return ridges(x, y, 0); }), true},
      {"slanted ridges under noise of +-15",
       image_of([&](int x, int y) { return ridges(x, y, 0.6) + at(x, y) * 31 / 256 - 15; }), true},
  };
  // Both percentages go into the failure message, showing which of the two measures misjudged the
  // image.
  for (const auto& c : cases) {
    EXPECT_EQ(LooksLikePrint(c.image.data(), kWidth, kHeight), c.print)
        << c.why << ": neighbour likeness "
        << NeighbourLikenessPercent(c.image.data(), kWidth, kHeight) << " %, ridge flow "
        << RidgeFlowPercent(c.image.data(), kWidth, kHeight) << " %";
  }
  // A null image, or one too small to measure, counts as 100 percent. A 1 x 1 image, for instance,
  // has no neighbouring pair to compare.
  EXPECT_EQ(NeighbourLikenessPercent(nullptr, kWidth, kHeight), 100);
  EXPECT_EQ(NeighbourLikenessPercent(cases[0].image.data(), 1, 1), 100);
  EXPECT_EQ(RidgeFlowPercent(nullptr, kWidth, kHeight), 100);
  EXPECT_EQ(RidgeFlowPercent(cases[0].image.data(), 2, 2), 100);
}

}  // namespace
}  // namespace sensor::imaging
