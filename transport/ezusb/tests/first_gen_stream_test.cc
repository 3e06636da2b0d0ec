// The nibble-stream decoding on crafted streams: header codes against line
// numbers, the line-start search (second markers, truncation), the placement
// of lines by number and where the numbering stops, and the keystone remap.
#include "transport/ezusb/first_gen_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/type1/first_gen_line.h"

namespace transport::ezusb {
namespace {

using Bytes = std::vector<uint8_t>;

// Stream of whole lines with these numbers; the pixels of line k are stored
// as k & 0x7F, so its row shows 255 - (k & 0x7F).
Bytes LinesStream(const std::vector<int>& numbers, Bytes prefix_data = {}) {
  Bytes stream;
  uint32_t noise = 7;
  sim::type1::AppendNibbles(prefix_data, noise, stream);
  std::vector<uint8_t> stored(kLinePixels);
  for (int k : numbers) {
    std::fill(stored.begin(), stored.end(), static_cast<uint8_t>(k & 0x7F));
    const auto line = sim::type1::LineData(k, sim::type1::HeaderCodeFor(k), stored);
    sim::type1::AppendNibbles(line, noise, stream);
  }
  return stream;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> v;
  for (int k = first; k <= last; ++k) v.push_back(k);
  return v;
}

Bytes Header(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t code, uint8_t b4, uint8_t b5) {
  return {b0, b1, b2, code, b4, b5};
}

TEST(ParseLineHeader, CodesAcceptTheirNumbers) {
  struct Case {
    uint8_t code;
    int number;
    int expected;
    const char* reason;
  } cases[] = {
      {0x9D, 5, 5, "0x9D takes any number"},
      {0xB6, 301, 301, "0xB6 takes any number"},
      {0xDA, 0, 0, "0xDA takes line 0 too"},
      {0xAB, 1, 1, "0xAB: line 1"},
      {0xAB, 2, 2, "0xAB: line 2"},
      {0xAB, 3, -1, "0xAB refuses line 3"},
      {0xAB, 0, -1, "0xAB refuses line 0"},
      {0xC7, 0, 0, "0xC7: line 0 only"},
      {0xC7, 1, -1, "0xC7 refuses line 1"},
      {0x80, 5, -1, "the second marker's code is no header code"},
      {0x00, 5, -1, "unknown code"},
  };
  for (const Case& c : cases) {
    const auto line = sim::type1::LineData(c.number, c.code, {});
    EXPECT_EQ(ParseLineHeader(line), c.expected) << c.reason;
  }
}

TEST(ParseLineHeader, MarkerBitsAndLength) {
  struct Case {
    Bytes header;
    int expected;
    const char* reason;
  } cases[] = {
      {Header(0xFF, 0xFF, 0x00, 0x9D, 0xFF, 0xFF), 4095,
       "bits 0 and 7 of the number bytes ignored"},
      {Header(0xFF, 0xFF, 0x00, 0x9D, 0x02, 0x02), 65, "high six bits, then low six bits"},
      {Header(0xFE, 0xFF, 0x00, 0x9D, 0x00, 0x02), -1, "first marker byte wrong"},
      {Header(0xFF, 0xFF, 0x01, 0x9D, 0x00, 0x02), -1, "third marker byte wrong"},
      {{0xFF, 0xFF, 0x00, 0x9D, 0x00}, -1, "header cut short"},
      {{}, -1, "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLineHeader(c.header), c.expected) << c.reason;
}

TEST(FindFirstLine, SkipsSecondMarkersAndFindsTheLine) {
  // The tail of a line (second marker, unused bytes) before line 7.
  const auto tail = sim::type1::LineData(6, 0x9D, {});
  Bytes prefix(tail.begin() + 362, tail.end());
  Bytes stream = LinesStream({7, 8}, prefix);
  Bytes copy = stream;
  EXPECT_EQ(FindLineStart(copy), static_cast<int>(2 * prefix.size()));
  EXPECT_EQ(FindFirstLine(stream), 7);
}

TEST(FindFirstLine, MarkerWithCode0x80IsNoLineStartEvenWhenFollowedByAnother) {
  // FF FF 00 80 ... FF FF 00 80 362 bytes further: shaped like a line whose
  // header code is the second marker's. The search must move past it.
  Bytes fake(370, 0x11);
  for (size_t at : {size_t{0}, size_t{362}}) {
    fake[at] = 0xFF;
    fake[at + 1] = 0xFF;
    fake[at + 2] = 0x00;
    fake[at + 3] = 0x80;
  }
  Bytes stream = LinesStream({42, 43}, fake);
  Bytes copy = stream;
  EXPECT_EQ(FindLineStart(copy), static_cast<int>(2 * fake.size()));
  EXPECT_EQ(FindFirstLine(stream), 42);
}

TEST(FindFirstLine, ResultTable) {
  struct Case {
    Bytes stream;
    int expected;
    const char* reason;
  } cases[] = {
      {LinesStream({304, 0}), 304, "first line 304"},
      {LinesStream({10, 11}), 10, "first line 10"},
      {Bytes(1600, 0x35), 0, "no line start"},
      {Bytes{}, 0, "empty stream"},
      {[] {
         Bytes s = LinesStream({5});
         s[6] = 0x08;  // code 0x8A: no header code
         return s;
       }(),
       -1, "first line's header invalid"},
  };
  for (Case& c : cases) EXPECT_EQ(FindFirstLine(c.stream), c.expected) << c.reason;
}

TEST(FindLineStart, NeverLooksPastTheLength) {
  // A line start needs its second marker: 732 values from the start.
  const Bytes line = LinesStream({20});
  struct Case {
    size_t length;
    int expected;
  } cases[] = {{0, -1}, {6, -1}, {8, -1}, {731, -1}, {732, 0}, {786, 0}};
  for (const Case& c : cases) {
    // Exactly `length` bytes, so the sanitizers see any read past them.
    Bytes cut(line.begin(), line.begin() + static_cast<ptrdiff_t>(c.length));
    EXPECT_EQ(FindLineStart(cut), c.expected) << "length " << c.length;
  }
}

// Rows of the line buffer that some line wrote (non-zero).
std::vector<int> WrittenRows(const Bytes& line_buffer) {
  std::vector<int> rows;
  for (size_t r = 0; r < kLineBufferRows; ++r) {
    if (line_buffer[r * kLinePixels] != 0) rows.push_back(static_cast<int>(r));
  }
  return rows;
}

TEST(DecodeLines, PlacesLinesByNumberAndStopsWhereNumberingBreaks) {
  auto then = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::vector<int> numbers;
    std::vector<int> rows;
    const char* reason;
  } cases[] = {
      {{9, 10, 11}, {290, 291}, "line 9 dropped; line 10 in row 291"},
      {{300, 301, 302, 303}, {0, 1}, "line 301 in row 0; 302 and 303 dropped"},
      {then({302, 303}, Range(0, 11)), {290, 291}, "after 303 the frame goes on with 0"},
      {then({301, 302}, Range(0, 11)), {0}, "after 302 only 303 goes on"},
      {then({301, 302, 303}, Range(1, 11)), {0}, "after 303 only 0 goes on"},
      {then({301, 305}, Range(0, 11)), {0}, "305 does not follow 301"},
      {then({350}, Range(0, 11)), {290, 291}, "a first line above 303 is followed by 0"},
      {{20, 21, 23, 24}, {280, 281}, "a gap stops the frame; lines placed so far stay"},
  };
  for (const Case& c : cases) {
    Bytes stream = LinesStream(c.numbers);
    Bytes line_buffer(kLineBufferSize, 0);
    ASSERT_EQ(DecodeLines(stream, line_buffer), 1) << c.reason;
    EXPECT_EQ(WrittenRows(line_buffer), c.rows) << c.reason;
  }
}

TEST(DecodeLines, PixelsAreInvertedAndCapped) {
  Bytes stream = LinesStream({10, 11});
  Bytes line_buffer(kLineBufferSize, 0);
  ASSERT_EQ(DecodeLines(stream, line_buffer), 1);
  EXPECT_EQ(line_buffer[291 * kLinePixels + 100], 255 - 10);
  EXPECT_EQ(line_buffer[290 * kLinePixels + 355], 255 - 11);

  // More than 304 lines: only 304 are packed (lines 10 to 301 of the second
  // cycle never come).
  std::vector<int> numbers = Range(0, 303);
  for (int k = 0; k <= 20; ++k) numbers.push_back(k);
  Bytes wrapped = LinesStream(numbers);
  Bytes second(kLineBufferSize, 0);
  ASSERT_EQ(DecodeLines(wrapped, second), 1);
  EXPECT_EQ(WrittenRows(second).size(), 292u);
}

TEST(DecodeNibbleFrame, NoLineStartLeavesTheImageUntouched) {
  struct Case {
    Bytes stream;
    const char* reason;
  } cases[] = {
      {Bytes(4000, 0x3C), "no marker at all"},
      {Bytes{}, "empty stream"},
      {[] {
         Bytes s = LinesStream({10});
         s.resize(700);
         return s;
       }(),
       "truncated first line"},
  };
  for (Case& c : cases) {
    Bytes image(kFirstGenImageSize, 0x5A);
    EXPECT_EQ(DecodeNibbleFrame(c.stream, image), 0) << c.reason;
    EXPECT_EQ(image, Bytes(kFirstGenImageSize, 0x5A)) << c.reason;
  }
}

TEST(DecodeNibbleFrame, TooSmallImageIsRefused) {
  Bytes stream = LinesStream(Range(10, 20));
  Bytes image(kFirstGenImageSize - 1, 0x5A);
  EXPECT_EQ(DecodeNibbleFrame(stream, image), 0);
  EXPECT_EQ(image, Bytes(kFirstGenImageSize - 1, 0x5A));
}

TEST(RemapFirstGenImage, RowsSampleTheKeystoneRows) {
  // Row r of the line buffer holds the value r.
  Bytes line_buffer(kLineBufferSize);
  for (size_t r = 0; r < kLineBufferRows; ++r) {
    std::fill_n(line_buffer.begin() + static_cast<ptrdiff_t>(r * kLinePixels), kLinePixels,
                static_cast<uint8_t>(r));
  }
  Bytes image(kFirstGenImageSize, 0);
  RemapFirstGenImage(line_buffer, image);
  auto at = [&](int row, int column) { return image[static_cast<size_t>(row) * 280 + column]; };
  // Row 0: v = 0, so row 32 exactly; row 319: v = 3531, rows 252 and 253 at 11/16.
  for (int column : {0, 140, 279}) {
    EXPECT_EQ(at(0, column), 32) << column;
    EXPECT_EQ(at(319, column), (252 * 5 + 253 * 11) >> 4) << column;
  }
  EXPECT_EQ(at(160, 140), ((160 + 6600) * 160 * 16 / 10000 >> 4) + 32);
}

TEST(RemapFirstGenImage, ColumnsFollowTheScaleAroundColumn178) {
  // Column x of every row holds x / 2 (rising left to right).
  Bytes line_buffer(kLineBufferSize);
  for (size_t r = 0; r < kLineBufferRows; ++r) {
    for (size_t x = 0; x < kLinePixels; ++x) line_buffer[r * kLinePixels + x] = uint8_t(x / 2);
  }
  Bytes image(kFirstGenImageSize, 0);
  RemapFirstGenImage(line_buffer, image);
  auto at = [&](int row, int column) { return image[static_cast<size_t>(row) * 280 + column]; };
  EXPECT_EQ(at(0, 140), 178 / 2) << "source column 178 maps to image column 140";
  // Corners: row 0 at columns 64 (+4/16) and 290 (+15/16); row 319 at 51 (+15/16) and 303 (+3/16).
  EXPECT_EQ(at(0, 0), 32);
  EXPECT_EQ(at(0, 279), 145);
  EXPECT_EQ(at(319, 0), 25);
  EXPECT_EQ(at(319, 279), 151);
  // The keystone: the bottom rows span more source columns than the top.
  EXPECT_GT(at(319, 279) - at(319, 0), at(0, 279) - at(0, 0));
}

TEST(RemapFirstGenImage, ShortBuffersAreLeftAlone) {
  Bytes line_buffer(kLineBufferSize - 1, 0);
  Bytes image(kFirstGenImageSize, 7);
  RemapFirstGenImage(line_buffer, image);
  EXPECT_EQ(image, Bytes(kFirstGenImageSize, 7));
}

}  // namespace
}  // namespace transport::ezusb
