/*
 * Tests ReadGrayBmp and ReadGrayBmpFile, mainly against BMP files assembled in memory. BmpBuilder
 * turns sizes, a palette and raw rows into a complete file. The decoding test compares what is
 * read from such files with hand-written pixels, while the corruption test patches or truncates
 * one valid file and expects no image. Further tests cover the size limits, a round trip through
 * scanner_api::EncodeGrayBmp, two card fixtures on disk, and the difference between a missing and
 * a refused file. Expected pixels run top row first, whatever order the file stores.
 */
#include "image_api/bmp_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/gray_bmp_writer.h"
#include "platform/testing/temp_folder.h"

namespace image_api {
namespace {

// KIT_SOURCE_DIR must be a string literal, since the compiler joins it to the text after it. The
// closing slash matters because file names are appended directly.
const std::string kDataDir = KIT_SOURCE_DIR "/image_api/tests/data/";

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened gives an empty vector, so callers check elsewhere that it exists.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Stores the value least significant byte first, as BMP headers need: 40 becomes 28 00 00 00 in
// hex. The vector is not grown, so `at + 3` must already lie inside it.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Builds BMPs of any supported depth from rows of raw pixel bytes, so each
// case states exactly the bytes a reader sees.
struct BmpBuilder {
  int width = 1;
  int height = 1;
  int bits = 8;
  uint32_t colours_used = 0;
  std::vector<uint32_t> palette;                  // 0x00RRGGBB as stored: blue, green, red, 0
  std::vector<std::vector<uint8_t>> stored_rows;  // in file order, unpadded
  int64_t pixel_offset = -1;                      // -1: right after the palette
  size_t gap = 0;                                 // bytes between palette and pixels

  std::vector<uint8_t> Build() const {
    // Rows are padded to whole 32-bit words: 3 pixels of 8 bits are 24 bits, and (24 + 31) / 32 *
    // 4 gives 4 bytes.
    const size_t stride = (static_cast<size_t>(bits) * width + 31) / 32 * 4;
    const size_t palette_end = 54 + 4 * palette.size();
    std::vector<uint8_t> b(palette_end + gap + stride * stored_rows.size(), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    // A chosen pixel_offset changes just this header field. The rows are still written after the
    // palette and gap, which lets a case state an offset that disagrees with where the pixels lie.
    Put32(b, 10, static_cast<uint32_t>(pixel_offset < 0 ? palette_end + gap : pixel_offset));
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<uint32_t>(width));
    Put32(b, 22, static_cast<uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, static_cast<uint16_t>(bits));
    Put32(b, 46, colours_used);
    for (size_t i = 0; i < palette.size(); ++i) Put32(b, 54 + 4 * i, palette[i]);
    // Rows are copied without padding into a zero-filled buffer, so the rest of each stride stays
    // 0. A stored row must not be longer than the stride, or it would run into the next row or
    // past the end.
    for (size_t r = 0; r < stored_rows.size(); ++r) {
      std::copy(stored_rows[r].begin(), stored_rows[r].end(),
                b.begin() + static_cast<std::ptrdiff_t>(palette_end + gap + r * stride));
    }
    return b;
  }
};

// Multiplying by 0x010101 repeats the index in blue, green and red, so entry 5 is 0x050505 and an
// 8-bit index decodes to itself. This holds for up to 256 entries.
std::vector<uint32_t> GrayPalette(size_t n) {
  std::vector<uint32_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint32_t>(i * 0x010101u);
  return p;
}

struct DecodeCase {
  BmpBuilder bmp;
  std::vector<uint8_t> expected;  // output pixels, top row first
  const char* why;
};

TEST(BmpReaderTest, DecodesEveryDepthAndRowOrder) {
  BmpBuilder eight{.width = 3,
                   .height = 2,
                   .bits = 8,
                   .palette = GrayPalette(256),
                   .stored_rows = {{4, 5, 6}, {1, 2, 3}}};
  // Negating the height marks the rows as stored top first. The rows are reversed along with it,
  // so both files describe one picture and share the same expected pixels.
  BmpBuilder eight_top_down = eight;
  eight_top_down.height = -2;
  eight_top_down.stored_rows = {{1, 2, 3}, {4, 5, 6}};
  const DecodeCase cases[] = {
      {eight, {1, 2, 3, 4, 5, 6}, "8-bit bottom-up: last stored row is the top"},
      {eight_top_down, {1, 2, 3, 4, 5, 6}, "8-bit top-down gives the same image"},
      {{.width = 10,
        .height = 1,
        .bits = 1,
        .palette = {0x000000, 0xFFFFFF},
        .stored_rows = {{0b10110000, 0b01000000}}},
       {255, 0, 255, 255, 0, 0, 0, 0, 0, 255},
       "1-bit, most significant bit first, across a byte boundary"},
      {{.width = 3,
        .height = 1,
        .bits = 4,
        .colours_used = 3,
        .palette = {0x000000, 0x1F140A, 0xFFFFFF},
        .stored_rows = {{0x12, 0x00}}},
       {20, 255, 0},
       "4-bit nibbles high first; entry (10, 20, 31) averages to 20"},
      {{.width = 2,
        .height = 1,
        .bits = 24,
        .palette = {},
        .stored_rows = {{1, 2, 4, 255, 255, 255}}},
       {2, 255},
       "24-bit: mean of the three bytes, rounded down"},
      {{.width = 2,
        .height = 1,
        .bits = 32,
        .palette = {},
        .stored_rows = {{30, 60, 90, 0, 0, 0, 3, 200}}},
       {60, 1},
       "32-bit: the fourth byte is ignored"},
      {{.width = 2,
        .height = 1,
        .bits = 8,
        .colours_used = 2,
        .palette = {0x000000, 0x808080},
        .stored_rows = {{1, 200}}},
       {128, 0},
       "index beyond a short palette reads as black, not beyond the palette"},
      {{.width = 2,
        .height = 1,
        .bits = 8,
        .palette = GrayPalette(256),
        .stored_rows = {{7, 9}},
        .gap = 6},
       {7, 9},
       "pixels start at the offset the file header names"},
      {{.width = 2,
        .height = 1,
        .bits = 8,
        .palette = GrayPalette(256),
        .stored_rows = {{7, 9}},
        .pixel_offset = 54},
       {7, 9},
       "an offset into the palette reads the pixels right after it"},
      {{.width = 2,
        .height = 1,
        .bits = 8,
        .palette = GrayPalette(256),
        .stored_rows = {{7, 9}},
        .pixel_offset = 0},
       {7, 9},
       "an offset into the headers reads the pixels right after the palette"},
  };
  for (const auto& c : cases) {
    const auto bytes = c.bmp.Build();
    // Without explicit limits the reader applies the memory limits, as the refusals of width 1025
    // and height 769 further down show.
    const auto image = ReadGrayBmp(bytes);
    ASSERT_TRUE(image) << c.why;
    EXPECT_EQ(image->width, c.bmp.width) << c.why;
    // The sign of the stored height gives the row order alone; the decoded image reports a
    // positive height, so -2 comes back as 2.
    EXPECT_EQ(image->height, std::abs(c.bmp.height)) << c.why;
    EXPECT_EQ(image->pixels, c.expected) << c.why;
  }
}

// The file is 54 header bytes, 1024 palette bytes and 8 pixel bytes, 1086 in all. A width of 4
// needs no row padding, so the last byte of the file is a pixel and cutting it off removes real
// data.
std::vector<uint8_t> ValidSmallBmp() {
  BmpBuilder b{.width = 4,
               .height = 2,
               .bits = 8,
               .palette = GrayPalette(256),
               .stored_rows = {{1, 2, 3, 4}, {5, 6, 7, 8}}};
  return b.Build();
}

TEST(BmpReaderTest, RefusesCorruptHeadersAndShortData) {
  struct Case {
    size_t offset;  // where to patch; SIZE_MAX truncates to `value` bytes instead
    int width;      // 2 or 4 bytes patched
    uint32_t value;
    const char* why;
  };
  constexpr size_t kTruncate = SIZE_MAX;
  const size_t full = ValidSmallBmp().size();
  // Several values sit just past a boundary. Offset 1079 plus 8 pixel bytes ends at 1087, one
  // beyond the 1086-byte file; 54 + 1023 leaves the palette one byte short; 0x80000000 is the one
  // 32-bit height whose negation does not fit an int. The patched signature 0x4C42 is stored as
  // the letters BL.
  const Case cases[] = {
      {0, 2, 0x4D42 ^ 0x0100, "wrong signature"},
      {14, 4, 12, "OS/2 core header"},
      {14, 4, 124, "V5 header"},
      {28, 2, 16, "16 bits per pixel"},
      {28, 2, 0, "0 bits per pixel"},
      {30, 4, 1, "RLE8 compression"},
      {18, 4, 0, "zero width"},
      {18, 4, 0xFFFFFFFF, "negative width"},
      {22, 4, 0, "zero height"},
      {22, 4, 0x80000000, "most negative height"},
      {18, 4, 1025, "width beyond the memory limit"},
      {22, 4, 769, "height beyond the memory limit"},
      {46, 4, 257, "more colours than an 8-bit palette"},
      {46, 4, 0xFFFFFFFF, "colour count that would overflow the palette size"},
      {10, 4, 1079, "pixel block runs past the end from the offset"},
      {10, 4, 0xFFFFFFF0, "pixel offset far beyond the data"},
      {kTruncate, 0, 13, "shorter than the file header"},
      {kTruncate, 0, 53, "shorter than the info header"},
      {kTruncate, 0, 54 + 1023, "palette cut short"},
      {kTruncate, 0, static_cast<uint32_t>(full - 1), "last pixel byte missing"},
      {kTruncate, 0, 0, "empty"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid file, so a refusal comes from that case's single change
    // and not from an earlier patch.
    auto bytes = ValidSmallBmp();
    if (c.offset == kTruncate) {
      bytes.resize(c.value);
    } else if (c.width == 2) {
      Put16(bytes, c.offset, static_cast<uint16_t>(c.value));
    } else {
      Put32(bytes, c.offset, c.value);
    }
    EXPECT_FALSE(ReadGrayBmp(bytes)) << c.why;
  }
  // Guards the loop above: if the base file itself were refused, every case there would pass
  // without testing its patch.
  EXPECT_TRUE(ReadGrayBmp(ValidSmallBmp())) << "the unpatched file is valid";
}

TEST(BmpReaderTest, LimitsOfFileAndMemoryReaders) {
  struct Case {
    int width;
    int height;
    BmpLimits limits;
    bool loads;
    const char* why;
  };
  const Case cases[] = {
      {1024, 768, kBmpMemoryLimits, true, "largest image from memory"},
      {1025, 1, kBmpMemoryLimits, false, "memory width limit"},
      {1, 769, kBmpMemoryLimits, false, "memory height limit"},
      {1, -769, kBmpMemoryLimits, false, "memory height limit, top-down"},
      {2550, 3, kBmpFileLimits, true, "file width limit"},
      {2551, 3, kBmpFileLimits, false, "beyond the file width limit"},
      {3, 2550, kBmpFileLimits, true, "file height limit"},
      {3, 2551, kBmpFileLimits, false, "beyond the file height limit"},
  };
  for (const auto& c : cases) {
    BmpBuilder b{.width = c.width,
                 .height = c.height,
                 .bits = 8,
                 .palette = GrayPalette(256),
                 .stored_rows = {}};
    // The row count follows the absolute height, so top-down cases carry full pixel data too. A
    // refusal then stems from the size limit and not from missing bytes.
    b.stored_rows.assign(static_cast<size_t>(std::abs(c.height)),
                         std::vector<uint8_t>(static_cast<size_t>(c.width), 77));
    const auto image = ReadGrayBmp(b.Build(), c.limits);
    EXPECT_EQ(image.has_value(), c.loads) << c.why;
  }
}

TEST(BmpReaderTest, WriterOutputReadsBackForPaddedWidths) {
  // The widths cover every remainder modulo 4, and so every padding length from 0 to 3 bytes: 5
  // needs 3, 2 needs 2, 255 needs 1 and 1024 none.
  for (int width : {1, 2, 3, 4, 5, 7, 255, 1024}) {
    const int height = 3;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    // Neighbouring pixels differ by 13 modulo 256, so a row that starts at the wrong byte, for
    // instance in the padding, does not compare equal.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13 + width);
    const auto bmp = scanner_api::EncodeGrayBmp(pixels, width, height);
    const auto image = ReadGrayBmp(bmp);
    ASSERT_TRUE(image) << width;
    EXPECT_EQ(image->width, width);
    EXPECT_EQ(image->height, height);
    EXPECT_EQ(image->pixels, pixels) << width;
  }
}

TEST(BmpReaderTest, FixtureCardsLoadFromFile) {
  struct Case {
    const char* file;
    int width;
    int height;
  };
  for (const Case c : {Case{"card0003_05.bmp", 743, 775}, Case{"card0001_01.bmp", 1090, 995}}) {
    const std::string path = kDataDir + c.file;
    const auto result = ReadGrayBmpFile(path.c_str());
    // This has to stop the test on failure: the raw bytes read below are indexed without a check,
    // which relies on the file being present and complete.
    ASSERT_EQ(result.status, BmpFileStatus::kLoaded) << c.file;
    EXPECT_EQ(result.image.width, c.width);
    EXPECT_EQ(result.image.height, c.height);
    // The fixtures carry a gray palette, so the gray value is the stored index.
    const auto bytes = ReadFile(path);
    const size_t stride = (static_cast<size_t>(c.width) + 3) / 4 * 4;
    // The top row is stored last, after 54 header bytes and a 1024-byte palette, hence 1078. For
    // the 743 x 775 card the stride is 744 and the row starts at 1078 + 744 * 774 = 576934.
    const size_t top_row = 1078 + stride * static_cast<size_t>(c.height - 1);
    EXPECT_TRUE(std::equal(result.image.pixels.begin(), result.image.pixels.begin() + c.width,
                           bytes.begin() + static_cast<std::ptrdiff_t>(top_row)))
        << c.file;
    // Through memory, the 743 x 775 card exceeds the 768-row limit.
    EXPECT_FALSE(ReadGrayBmp(bytes)) << c.file;
  }
}

TEST(BmpReaderTest, MissingAndUnreadableFiles) {
  // A path that does not exist and a null path both count as missing, while something that exists
  // but yields no image, such as the directory below, counts as refused.
  EXPECT_EQ(ReadGrayBmpFile("/nonexistent/none.bmp").status, BmpFileStatus::kMissing);
  EXPECT_EQ(ReadGrayBmpFile(nullptr).status, BmpFileStatus::kMissing);
  EXPECT_EQ(ReadGrayBmpFile(KIT_SOURCE_DIR "/image_api").status, BmpFileStatus::kRefused);
  const platform::TempFolder folder;
  ASSERT_TRUE(folder.made());
  const auto path = folder / "short.bmp";
  auto bytes = ValidSmallBmp();
  bytes.resize(bytes.size() - 2);
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before the reader opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(ReadGrayBmpFile(path.c_str()).status, BmpFileStatus::kRefused);
}

}  // namespace
}  // namespace image_api
