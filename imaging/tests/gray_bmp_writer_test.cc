/*
 * Checks the 8-bit grey BMP writer against the file format, reading header fields back as
 * little-endian numbers. The parameterised sizes cover header, palette and pixels; the other tests
 * compare the two layouts, look at the row padding and make sure that a refused call writes
 * nothing. Most images come from one ramp whose adjacent pixels differ, so a shifted column shows
 * up as a wrong value.
 */
#include "imaging/gray_bmp_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace scanner_api {
namespace {

// The top byte is cast before its shift: as a promoted int, a value of 128 or more shifted by 24
// would not fit the sign bit.
uint32_t Read32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Read16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The step of 7 is odd, so 256 consecutive pixels hold 256 different values before the ramp
// repeats.
std::vector<uint8_t> Ramp(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 3);
  return pixels;
}

struct SizeCase {
  int width;
  int height;
  size_t expected_length;
  const char* why;
};

class GrayBmpSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(GrayBmpSizeTest, HeaderFieldsAndRowsBottomUp) {
  const SizeCase& c = GetParam();
  const auto pixels = Ramp(c.width, c.height);
  const auto bmp = EncodeGrayBmp(pixels, c.width, c.height);
  ASSERT_EQ(bmp.size(), c.expected_length) << c.why;
  // Recovers the padded row length from the expected size: 315 x 354 gives (112942 - 1078) / 354 =
  // 316, one byte more than the width.
  const size_t stride = (c.expected_length - 1078) / c.height;
  EXPECT_EQ(bmp[0], 0x42);
  EXPECT_EQ(bmp[1], 0x4D);
  EXPECT_EQ(Read32(bmp, 2), c.expected_length);
  EXPECT_EQ(Read32(bmp, 6), 0u);
  EXPECT_EQ(Read32(bmp, 10), 1078u);
  EXPECT_EQ(Read32(bmp, 14), 40u);
  EXPECT_EQ(Read32(bmp, 18), static_cast<uint32_t>(c.width));
  EXPECT_EQ(Read32(bmp, 22), static_cast<uint32_t>(c.height));
  EXPECT_EQ(Read16(bmp, 26), 1);
  EXPECT_EQ(Read16(bmp, 28), 8);
  EXPECT_EQ(Read32(bmp, 30), 0u);
  EXPECT_EQ(Read32(bmp, 34), stride * c.height);
  EXPECT_EQ(Read32(bmp, 38), 19687u);
  EXPECT_EQ(Read32(bmp, 42), 19687u);
  EXPECT_EQ(Read32(bmp, 46), 0u);
  EXPECT_EQ(Read32(bmp, 50), 0u);
  // Entry i holds i in its three colour bytes and 0 in the fourth; 256 entries of 4 bytes from
  // offset 54 end at 1078, where the pixels start.
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Read32(bmp, 54 + 4 * i), i * 0x010101u);
  for (int y = 0; y < c.height; ++y) {
    const size_t stored = 1078 + (c.height - 1 - y) * stride;
    for (int x = 0; x < c.width; ++x) {
      ASSERT_EQ(bmp[stored + x], pixels[static_cast<size_t>(y) * c.width + x]) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, GrayBmpSizeTest,
                         testing::Values(SizeCase{3, 2, 1078 + 8, "one padding byte per row"},
                                         SizeCase{5, 3, 1078 + 24, "three padding bytes per row"},
                                         SizeCase{1, 1, 1078 + 4, "smallest image"},
                                         SizeCase{288, 340, 98998, "stride equals width"},
                                         SizeCase{315, 354, 112942,
                                                  "odd capture width, one padding byte"}));

TEST(GrayBmpWriterTest, WsqDecodeLayoutDiffersOnlyInSizeAndDensity) {
  const auto pixels = Ramp(7, 4);
  auto exported = EncodeGrayBmp(pixels, 7, 4, GrayBmpLayout::kExport);
  const auto decoded = EncodeGrayBmp(pixels, 7, 4, GrayBmpLayout::kWsqDecode);
  ASSERT_EQ(exported.size(), decoded.size());
  EXPECT_EQ(Read32(decoded, 34), 0u);
  EXPECT_EQ(Read32(decoded, 38), 19686u);
  EXPECT_EQ(Read32(decoded, 42), 19686u);
  // Once these three fields are copied across, full equality proves that no other byte differs
  // between the layouts.
  for (size_t at : {34, 38, 42})
    std::copy(decoded.begin() + at, decoded.begin() + at + 4, exported.begin() + at);
  EXPECT_EQ(exported, decoded);
}

TEST(GrayBmpWriterTest, RowPaddingIsZero) {
  const std::vector<uint8_t> pixels(5 * 2, 0xFF);
  const auto bmp = EncodeGrayBmp(pixels, 5, 2);
  for (size_t row = 0; row < 2; ++row) {
    for (size_t pad = 5; pad < 8; ++pad) EXPECT_EQ(bmp[1078 + row * 8 + pad], 0);
  }
}

struct RefusalCase {
  int width;
  int height;
  size_t pixel_bytes;
  size_t capacity;
  const char* why;
};

TEST(GrayBmpWriterTest, RefusesWithoutWritingAnything) {
  // The last case multiplies to 2^32 pixels, which no 32-bit size can hold.
  const RefusalCase cases[] = {
      {0, 4, 16, 4096, "zero width"},
      {4, -1, 16, 4096, "negative height"},
      {4, 4, 15, 4096, "pixels one byte short"},
      {4, 4, 16, 1078 + 15, "output one byte short of the BMP"},
      {0x10000, 0x10000, 16, 4096, "BMP larger than a 32-bit size field"},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> pixels(c.pixel_bytes, 9);
    // The 0xAB filling makes a partial write visible, even a header written before the refusal.
    std::vector<uint8_t> out(c.capacity, 0xAB);
    EXPECT_EQ(WriteGrayBmp(pixels, c.width, c.height, out), 0u) << c.why;
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xAB), static_cast<long>(out.size())) << c.why;
  }
}

TEST(GrayBmpWriterTest, ExactCapacityIsEnough) {
  const auto pixels = Ramp(5, 3);
  std::vector<uint8_t> out(GrayBmpSize(5, 3));
  EXPECT_EQ(WriteGrayBmp(pixels, 5, 3, out), out.size());
  EXPECT_EQ(out, EncodeGrayBmp(pixels, 5, 3));
}

}  // namespace
}  // namespace scanner_api
