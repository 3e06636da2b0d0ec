/*
 * Tests the row-pointer image and matrix containers and the resampling functions built on them.
 * Pixels lie in one contiguous block with a pointer to each row, so the tests fill or compare
 * through data() and read through [row][column]. The resampling tests cover equal resolutions,
 * blending, the right and bottom edges, and rejected input.
 */
#include "engine/core/row_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/resample.h"

namespace engine {
namespace {

TEST(RowImageTest, RowsPointIntoOneZeroedBlock) {
  RowImage image = AllocImageRows(5, 3);
  ASSERT_EQ(image.width(), 5);
  ASSERT_EQ(image.height(), 3);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(image[r], image.data() + r * 5);
    for (int c = 0; c < 5; ++c) EXPECT_EQ(image[r][c], 0);
  }
  image[2][4] = 9;
  RowImage moved = std::move(image);
  EXPECT_EQ(moved.rows()[2][4], 9);  // row pointers survive the move
  // Clone must own its pixels: writing 1 to the copy has to leave the 9 in the source.
  RowImage copy = moved.Clone();
  copy[2][4] = 1;
  EXPECT_EQ(moved[2][4], 9);
  FreeImageRows(&moved);
  EXPECT_TRUE(moved.empty());
  EXPECT_TRUE(AllocImageRows(0, 4).empty());
}

TEST(RowImageTest, CopyImageRowsCopiesEveryRow) {
  RowImage a = AllocImageRows(4, 2), b = AllocImageRows(4, 2);
  for (int i = 0; i < 8; ++i) a.data()[i] = static_cast<uint8_t>(i + 1);
  CopyImageRows(4, 2, a.rows(), b.rows());
  EXPECT_EQ(b[1][3], 8);
  EXPECT_EQ(b[0][0], 1);
}

TEST(RowImageTest, IntegerMatricesAreZeroed) {
  RowMatrix<int32_t> ints = AllocIntRows(7, 3);
  // Arguments are columns, then rows, so [8][1] below is the last element of a 2-column, 9-row
  // matrix.
  RowMatrix<int16_t> shorts = AllocShortRows(2, 9);
  EXPECT_EQ(ints.columns(), 7);
  EXPECT_EQ(ints.row_count(), 3);
  EXPECT_EQ(ints[2][6], 0);
  ints[2][6] = -5;
  EXPECT_EQ(ints.rows()[2][6], -5);
  EXPECT_EQ(shorts[8][1], 0);
}

// Rows rise by 7 and columns by 3, so swapped axes or a shifted row change the pixels. The mask
// wraps values past 255; the sizes used here stay below that, with 202 the highest at 31 x 17.
std::vector<uint8_t> Ramp(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c)
      pixels[r * width + c] = static_cast<uint8_t>((r * 7 + c * 3) & 255);
  }
  return pixels;
}

TEST(ResampleTest, SameResolutionReproducesTheImage) {
  const std::vector<uint8_t> pixels = Ramp(31, 17);
  RowImage out = AllocImageRows(31, 17);
  ResampleImageToRows(pixels.data(), 31, 17, 500, out.rows(), 31, 17, 500);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), out.data()));
}

TEST(ResampleTest, UpsamplingBlendsNeighboursAndCopiesTheLastColumn) {
  std::vector<uint8_t> pixels(100 * 2);
  // Each source pixel is twice its column, so a blended value tells directly where it was sampled.
  for (int c = 0; c < 100; ++c) pixels[c] = pixels[100 + c] = static_cast<uint8_t>(2 * c);
  RowImage source = AllocImageRows(100, 2);
  std::copy(pixels.begin(), pixels.end(), source.data());
  RowImage out;
  int width = 0, height = 0;
  ResampleRows(source.rows(), 100, 2, 500, &out, &width, &height, 550);
  ASSERT_EQ(width, 110);
  ASSERT_EQ(height, 2);
  // Column 1 sits at 500/550 of source column 0..1: weight 1024 - 930 = 94
  // on column 0 -> (94 * 0 + 930 * 2 + 512) >> 10 = 2.
  EXPECT_EQ(out[0][1], 2);
  // Column 11 sits at 10 exactly: weight 1024 on column 10.
  EXPECT_EQ(out[0][11], 20);
  // The last column reads the last source pixel.
  EXPECT_EQ(out[0][109], pixels[99]);
  // Column 109 maps to 109 * 500 / 550, about 99.1, whose right neighbour would be column 100,
  // outside the row. It must therefore repeat pixel 99, which is 198.
  EXPECT_EQ(out[1][109], pixels[99]);
}

TEST(ResampleTest, OversizedDestinationRepeatsTheEdgeInsteadOfOverreading) {
  const std::vector<uint8_t> pixels = Ramp(10, 10);
  RowImage out = AllocImageRows(40, 40);  // far larger than 10 * 550 / 500
  ResampleImageToRows(pixels.data(), 10, 10, 500, out.rows(), 40, 40, 550);
  // Output index 39 maps to about 35.5, far past the last source index 9, so both axes must clamp
  // to the corner pixel.
  EXPECT_EQ(out[39][39], pixels[99]);
}

TEST(ResampleTest, BadSizesLeaveTheDestinationAlone) {
  const std::vector<uint8_t> pixels = Ramp(4, 4);
  RowImage out = AllocImageRows(4, 4);
  // The source pixel here is 0, so a call that wrote anything to this position would replace the
  // 99.
  out[0][0] = 99;
  ResampleImageToRows(pixels.data(), 4, 4, 0, out.rows(), 4, 4, 500);
  ResampleImageToRows(nullptr, 4, 4, 500, out.rows(), 4, 4, 500);
  ResampleImageToRows(pixels.data(), 0, 4, 500, out.rows(), 4, 4, 500);
  EXPECT_EQ(out[0][0], 99);
}

}  // namespace
}  // namespace engine
