/*
 * Checks the PGM and BMP decoders on files built in memory, so no test data is needed on disk. PGM
 * files are short enough to write as strings; BMP files come from Bmp8, and the rejection tests
 * then damage one header field or the length of a good file. A rejected file shows as an empty
 * result.
 */
#include "bench/fp_eval/gray_image_file.h"

#include <gtest/gtest.h>

#include <string>

namespace fp_eval {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Writes the low n bytes of v, lowest first, over bytes that must already exist: 1078 (0x0436)
// becomes 36 04 00 00 with n = 4.
void PutLe(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// 8-bit BMP with an inverted grey palette, `height` rows (negative: top-down).
std::vector<uint8_t> Bmp8(int width, int height) {
  const int rows = height < 0 ? -height : height;
  // BMP rows are padded to a multiple of 4 bytes: width 3 takes 4.
  const int stride = (width + 3) / 4 * 4;
  const int offset = 14 + 40 + 1024;
  std::vector<uint8_t> b(offset + stride * rows, 0);
  b[0] = 'B', b[1] = 'M';
  PutLe(b, 10, offset, 4);
  PutLe(b, 14, 40, 4);
  PutLe(b, 18, width, 4);
  PutLe(b, 22, static_cast<uint32_t>(height), 4);
  PutLe(b, 28, 8, 2);
  // Palette entries start at byte 54 and take 4 bytes, the last left 0. The inversion shows
  // whether the decoder looks colours up: index 10 must come out as 245.
  for (int i = 0; i < 256; ++i)
    b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = static_cast<uint8_t>(255 - i);
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < width; ++x) b[offset + r * stride + x] = static_cast<uint8_t>(10 * r + x);
  }
  return b;
}

TEST(DecodePgm, ReadsBinaryGrey) {
  auto img = DecodePgm(Bytes("P5\n# comment\n3 2\n255\nabcdef"));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 3);
  EXPECT_EQ(img->height, 2);
  EXPECT_EQ(img->pixels[5], 'f');
}

TEST(DecodePgm, RejectsBadFiles) {
  struct Case {
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"P2\n3 2\n255\nabcdef", "ASCII grey"},
      {"P5\n3 2\n255\nabcde", "one pixel short"},
      {"P5\n3 2\n65535\nabcdef", "16-bit"},
      {"P5\n0 2\n255\n", "zero width"},
      {"P5\n99999999999 2\n255\nab", "absurd width"},
      {"P5\n3", "truncated header"},
      {"", "empty"},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodePgm(Bytes(c.bytes))) << c.reason;
}

// With height 2 the top row is stored row 1, so the first pixel is 255 - 10 = 245 and the last 255
// - 2 = 253. With height -2 they are 255 and 255 - 12 = 243.
TEST(DecodeBmp, ReadsPaletteImagesEitherWayUp) {
  for (int height : {2, -2}) {
    auto img = DecodeBmp(Bmp8(3, height));
    ASSERT_TRUE(img) << height;
    // Stored row 0 is the bottom row of a bottom-up file.
    const int top_stored = height > 0 ? 1 : 0;
    EXPECT_EQ(img->pixels[0], 255 - (10 * top_stored)) << height;
    EXPECT_EQ(img->pixels[3 + 2], 255 - (10 * (1 - top_stored) + 2)) << height;
  }
}

TEST(DecodeBmp, RejectsTruncatedAndUnsupportedFiles) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  // Width 8 needs no padding, so the byte cut off is a real pixel.
  std::vector<uint8_t> truncated = Bmp8(8, 8);
  truncated.resize(truncated.size() - 1);
  std::vector<uint8_t> compressed = Bmp8(4, 4);
  PutLe(compressed, 30, 1, 4);
  std::vector<uint8_t> bits16 = Bmp8(4, 4);
  PutLe(bits16, 28, 16, 2);
  // The offset plus the 16 pixel bytes is exactly 2^32, so a bounds check in 32-bit arithmetic
  // would wrap to 0 and pass.
  std::vector<uint8_t> far_offset = Bmp8(4, 4);
  PutLe(far_offset, 10, 0xFFFFFFF0u, 4);
  const Case cases[] = {
      {truncated, "pixel data one byte short"},
      {compressed, "RLE"},
      {bits16, "16-bit"},
      {far_offset, "pixel offset beyond the file"},
      {std::vector<uint8_t>(20, 'B'), "short header"},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodeBmp(c.bytes)) << c.reason;
}

}  // namespace
}  // namespace fp_eval
