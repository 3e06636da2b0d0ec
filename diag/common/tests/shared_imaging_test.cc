// The diagnosis processing functions use the image core's integral tables and
// border replication on CISImage frames; these tests pin the behaviour they
// rely on against brute-force references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/common/is_image.h"
#include "imaging/integral_table.h"
#include "imaging/replicate_edges.h"

namespace diag {
namespace {

// Fills each pixel from its row and column, so shifted or swapped pixels show up. At row 1, column
// 2 the value is 37 + 182 + 2 = 221. Many values pass 127, which makes the signed and unsigned
// tables differ.
CISImage PatternImage(int width, int height) {
  CISImage image(width, height);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      image.Row(i)[j] = static_cast<unsigned char>((i * 37 + j * 91 + (i * j) % 53) % 256);
    }
  }
  return image;
}

TEST(SharedIntegralTableTest, MatchesBruteForceSums) {
  for (auto [w, h] : {std::pair{1, 1}, {5, 3}, {17, 11}, {64, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const CISImage image = PatternImage(w, h);
    // The table has one more row and column than the image. The -7 filler makes an entry that was
    // never written fail, because row 0 and column 0 must hold 0.
    std::vector<int32_t> table(static_cast<size_t>((w + 1) * (h + 1)), -7);
    std::vector<int32_t> signed_table(table.size(), -7);
    // Height goes before width here, the reverse of ReplicateEdges below. Both are ints, so a swap
    // would compile.
    sensor::imaging::BuildIntegralTable(image.Data(), table.data(), h, w);
    sensor::imaging::BuildIntegralTableSigned(image.Data(), signed_table.data(), h, w);
    for (int r = 0; r <= h; ++r) {
      for (int c = 0; c <= w; ++c) {
        int64_t sum = 0;
        int64_t signed_sum = 0;
        for (int i = 0; i < r; ++i) {
          for (int j = 0; j < c; ++j) {
            sum += image.Row(i)[j];
            // The same byte read as signed: 182 counts as -74.
            signed_sum += static_cast<int8_t>(image.Row(i)[j]);
          }
        }
        // Entry (r, c) sums the pixels above row r and left of column c, with both bounds
        // excluded.
        ASSERT_EQ(table[r * (w + 1) + c], sum) << r << "," << c;
        ASSERT_EQ(signed_table[r * (w + 1) + c], signed_sum) << r << "," << c;
      }
    }
  }
}

// The 4-pixel frame rule, written out directly.
CISImage ReferenceBorder(CISImage image) {
  // The image arrives by value, so the caller's pixels stay as they were.
  const int w = image.Width();
  const int h = image.Height();
  // The sides come first. The row copies below then carry the finished ends of rows 4 and h - 5
  // into the corners. At 9 x 9 the only inner pixel is (4, 4), so the whole result becomes 16.
  for (int i = 4; i <= h - 5; ++i) {
    for (int j = 0; j < 4; ++j) image.Row(i)[j] = image.Row(i)[4];
    for (int j = w - 4; j < w; ++j) image.Row(i)[j] = image.Row(i)[w - 5];
  }
  for (int i = 0; i < 4; ++i) {
    std::copy(image.Row(4), image.Row(4) + w, image.Row(i));
    std::copy(image.Row(h - 5), image.Row(h - 5) + w, image.Row(h - 1 - i));
  }
  return image;
}

TEST(SharedReplicateEdgesTest, FourPixelFrameMatchesTheReference) {
  for (auto [w, h] : {std::pair{9, 9}, {12, 9}, {9, 15}, {32, 20}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    CISImage image = PatternImage(w, h);
    // Taken before the call below, which changes the image in place.
    const CISImage expected = ReferenceBorder(image);
    sensor::imaging::ReplicateEdges(image.Data(), w, h, 4, 4);
    for (int i = 0; i < h; ++i) {
      ASSERT_EQ(std::vector<int>(image.Row(i), image.Row(i) + w),
                std::vector<int>(expected.Row(i), expected.Row(i) + w))
          << "row " << i;
    }
  }
}

// The framework's guard around the core: the frame rule holds from 9 x 9 on,
// smaller frames (where the core would still copy rows) keep every pixel.
TEST(ReplicateBorderTest, FramesFromNineByNineGetTheBorderSmallerStayUntouched) {
  struct Case {
    int width;
    int height;
    bool replicated;
  };
  // Sizes such as 8 x 20 and 20 x 8 show that one short side is enough to leave the frame alone.
  for (const Case c : {Case{9, 9, true}, Case{10, 9, true}, Case{9, 10, true}, Case{24, 17, true},
                       Case{8, 8, false}, Case{8, 20, false}, Case{20, 8, false}, Case{1, 1, false},
                       Case{5, 9, false}, Case{9, 5, false}, Case{12, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    CISImage image = PatternImage(c.width, c.height);
    const CISImage original = image;
    // ReferenceBorder may run only from 9 x 9 on: in a 1 x 1 image its Row(4) does not exist.
    const CISImage expected = c.replicated ? ReferenceBorder(image) : image;
    ReplicateBorder(image.Data(), c.width, c.height);
    for (int i = 0; i < c.height; ++i) {
      ASSERT_EQ(std::vector<int>(image.Row(i), image.Row(i) + c.width),
                std::vector<int>(expected.Row(i), expected.Row(i) + c.width))
          << "row " << i;
    }
    if (c.replicated) {
      // The texture differs at the border, so the check above saw real writes.
      EXPECT_NE(std::vector<int>(image.Row(0), image.Row(0) + c.width),
                std::vector<int>(original.Row(0), original.Row(0) + c.width));
    }
  }
}

// There is nothing to compare: the test passes if the call returns.
TEST(ReplicateBorderTest, NullPixelsAreIgnored) { ReplicateBorder(nullptr, 16, 16); }

}  // namespace
}  // namespace diag
