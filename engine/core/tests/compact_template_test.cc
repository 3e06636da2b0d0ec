/*
 * Tests the compact template format by writing minutia sets to byte buffers, checking the bytes,
 * and reading them back. The buffer length steers which layout the writer picks, so many cases use
 * lengths computed to the byte: an 8-byte header, then 5 or 4 bytes per minutia, then a block map
 * of one byte or one nibble per block. Helpers build the sets and wrap the writer and the parser.
 * Other tests feed hand-made or altered bytes to the check, the size function and the parser, or
 * turn a set by 180 degrees.
 */
#include "engine/core/compact_template.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace engine {
namespace {

struct Minutia {
  int x, y, angle, type, quality;
};

// Width and height are in blocks of 16 pixels. The fill value goes into the whole map array,
// including cells beyond width x height.
MinutiaSet MakeSet(const std::vector<Minutia>& minutiae, int width, int height,
                   uint8_t block_value = 30) {
  MinutiaSet set;
  InitMinutiaSet(&set, static_cast<int>(minutiae.size()));
  for (size_t i = 0; i < minutiae.size(); ++i) {
    set.x[i] = static_cast<int16_t>(minutiae[i].x);
    set.y[i] = static_cast<int16_t>(minutiae[i].y);
    set.angle[i] = static_cast<int16_t>(minutiae[i].angle);
    set.type[i] = static_cast<uint8_t>(minutiae[i].type);
    set.quality[i] = static_cast<uint8_t>(minutiae[i].quality);
  }
  set.blockWidth = static_cast<uint8_t>(width);
  set.blockHeight = static_cast<uint8_t>(height);
  for (auto& row : set.blockMap) row.fill(block_value);
  return set;
}

// A set of n minutiae spread over a width x height map, with a block map
// whose values cycle through every direction code.
MinutiaSet SpreadSet(int n, int width, int height, uint32_t seed = 1) {
  // A fixed seed makes equal arguments give equal sets, which the round-trip test relies on when
  // it builds the same set twice.
  std::mt19937 rng(seed);
  std::vector<Minutia> minutiae;
  for (int i = 0; i < n; ++i) {
    // The ranges keep coordinates inside the map, so the writer has no reason to drop a minutia
    // for its position. Braced initializers are evaluated left to right, so the draws keep their
    // order.
    minutiae.push_back({static_cast<int>(rng() % (16 * width)),
                        static_cast<int>(rng() % (16 * height)), static_cast<int>(rng() % 360),
                        static_cast<int>(rng() % 2), static_cast<int>(rng() % 128)});
  }
  MinutiaSet set = MakeSet(minutiae, width, height);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c)
      set.blockMap[r][c] = static_cast<uint8_t>((r * width + c) % 120);
  }
  return set;
}

// The set is passed by pointer because the writer may change it, for example by lowering its
// count. The returned buffer keeps the full length, with the template at its start.
std::vector<uint8_t> Write(MinutiaSet* set, int length, ExtractorContext* context = nullptr,
                           uint8_t key = 0x5A) {
  ExtractorContext local;
  std::vector<uint8_t> buffer(length);
  WriteCompactTemplate(context ? context : &local, set, key, buffer.data(), length);
  return buffer;
}

// The parser gets no length, so callers run CheckCompactTemplate on the bytes first.
MinutiaSet Read(const std::vector<uint8_t>& bytes, ExtractionInfo* info = nullptr) {
  MinutiaSet set;
  ExtractionInfo local;
  ParseCompactTemplate(&set, info ? info : &local, bytes.data());
  return set;
}

TEST(CompactTemplateTest, WorkedRecordBytes) {
  struct Case {
    int length;
    std::vector<uint8_t> record;
    const char* reason;
  };
  // In 5 bytes, x 300 gives 300 >> 2 = 0x4B and two zero low bits, y 200 gives 0x0C and a high
  // nibble of 8, and angle 45 gives low bit 1 beside that nibble and 45 >> 1 = 0x16. In 4 bytes
  // the coordinates are halved to 150 and 100. Both end in 0x94, which is type bit 0x80 plus
  // quality 20. The 20 x 30 map packs into 300 bytes, so the tight buffer is one byte short of a
  // 5-byte record.
  const Case cases[] = {
      {1024, {0x4B, 0x0C, 0x81, 0x16, 0x94}, "roomy buffer: 5-byte record"},
      {8 + 4 + 300, {0x96, 0x64, 0x20, 0x94}, "tight buffer: 4-byte record"},
  };
  for (const Case& c : cases) {
    MinutiaSet set = MakeSet({{300, 200, 45, 1, 20}}, 20, 30);
    const std::vector<uint8_t> bytes = Write(&set, c.length);
    // The low three bits of byte 0 hold the record size; the bits above hold the header length, 8,
    // which gives 0x40.
    ASSERT_EQ(bytes[0], 0x40 + c.record.size()) << c.reason;
    EXPECT_TRUE(std::equal(c.record.begin(), c.record.end(), bytes.begin() + 8)) << c.reason;
    ASSERT_EQ(CheckCompactTemplate(bytes.data(), c.length), 1) << c.reason;
    const MinutiaSet back = Read(bytes);
    ASSERT_EQ(back.count, 1) << c.reason;
    EXPECT_EQ(back.x[0], 300) << c.reason;
    EXPECT_EQ(back.y[0], 200) << c.reason;
    EXPECT_EQ(back.angle[0], 45) << c.reason;
    EXPECT_EQ(back.type[0], 1) << c.reason;
    EXPECT_EQ(back.quality[0], 20) << c.reason;
  }
}

TEST(CompactTemplateTest, HeaderFieldsAndSizeOfTheRoomyLayout) {
  MinutiaSet set = SpreadSet(20, 20, 30);
  ExtractorContext context;
  context.headerCode = 4;
  context.headerSubCode = 2;
  context.headerLetters = {'V', 'Q'};
  const std::vector<uint8_t> bytes = Write(&set, 1024, &context, 0x77);
  EXPECT_EQ(bytes[0], 0x45);
  EXPECT_EQ(bytes[1], 20);
  // Bit 7 marks a map of one byte per block; the width is in the low six bits.
  EXPECT_EQ(bytes[2], 0x80 | 20);
  EXPECT_EQ(bytes[3], 30);
  EXPECT_EQ(bytes[4], 0x77);
  EXPECT_EQ(bytes[5], 34);
  EXPECT_EQ(bytes[6], 'V');
  EXPECT_EQ(bytes[7], 'Q');
  // 8 header bytes, 20 * 5 record bytes and 20 * 30 map bytes.
  EXPECT_EQ(CompactTemplateSize(bytes.data()), 708);
  for (size_t i = 708; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << "nothing after the map";
}

// Every layout the writer can pick, by buffer size, round-trips minutiae
// (coordinates to the record's precision) and the block map (to the nibble
// code's precision).
TEST(CompactTemplateTest, RoundTripInEveryLayout) {
  struct Case {
    int length;
    int record;
    bool packed;
    int size;
    const char* reason;
  };
  // 30 minutiae on a 20 x 25 map: byte map 8+150+500=658, packed 8+150+250=408,
  // 4-byte packed 8+120+250=378.
  const Case cases[] = {
      {658, 5, false, 658, "exactly the byte-map size"},
      {657, 5, true, 408, "one byte short of the byte map"},
      {408, 5, true, 408, "exactly the packed size"},
      {407, 4, true, 378, "one byte short: 4-byte records"},
      {378, 4, true, 378, "exactly the 4-byte size"},
  };
  for (const Case& c : cases) {
    // The writer may modify the set it is given, so the comparison uses a second, untouched set
    // from the same seed.
    const MinutiaSet original = SpreadSet(30, 20, 25, 7);
    MinutiaSet set = SpreadSet(30, 20, 25, 7);
    ExtractorContext context;
    const std::vector<uint8_t> bytes = Write(&set, c.length, &context);
    ASSERT_EQ(CheckCompactTemplate(bytes.data(), c.length), 1) << c.reason;
    EXPECT_EQ(bytes[0] & 7, c.record) << c.reason;
    EXPECT_EQ((bytes[2] & 0x80) == 0, c.packed) << c.reason;
    // The size is that of the chosen layout, not of the buffer: with 657 bytes the template takes
    // 408.
    EXPECT_EQ(CompactTemplateSize(bytes.data()), c.size) << c.reason;
    ExtractionInfo info;
    const MinutiaSet back = Read(bytes, &info);
    EXPECT_EQ(info.keyByte, 0x5A) << c.reason;
    ASSERT_EQ(back.count, 30) << c.reason;
    // 4-byte records store half coordinates, so the lowest bit is lost: x 301 is stored as 150 and
    // reads back as 300.
    const int step = c.record == 5 ? 0 : 1;
    for (int i = 0; i < 30; ++i) {
      EXPECT_EQ(back.x[i], original.x[i] & ~step) << c.reason << " minutia " << i;
      EXPECT_EQ(back.y[i], original.y[i] & ~step) << c.reason;
      // The short record has one byte for 360 degrees, so an angle may come back one degree off.
      EXPECT_LE(std::abs(back.angle[i] - original.angle[i]), c.record == 5 ? 0 : 1) << c.reason;
      EXPECT_EQ(back.type[i], original.type[i]) << c.reason;
      EXPECT_EQ(back.quality[i], original.quality[i]) << c.reason;
    }
    for (int r = 0; r < 25; ++r) {
      for (int col = 0; col < 20; ++col) {
        // Packing is lossy, so the expected value goes through the same pack and unpack helpers;
        // value 4 becomes code 1 and reads back as 8. The NibbleCodes test pins those helpers down
        // by themselves.
        const uint8_t want = c.packed ? UnpackBlockCode(PackBlockValue(original.blockMap[r][col]))
                                      : original.blockMap[r][col];
        ASSERT_EQ(back.blockMap[r][col], want) << c.reason;
      }
    }
  }
}

TEST(CompactTemplateTest, ShortRecordAngleCodes) {
  struct Case {
    int angle_or_code;
    bool encode;
    int want;
    const char* reason;
  };
  // The expected values match scaling by 255 / 360 with rounding: 270 gives 191.25 and so 191, and
  // code 127 reads back as 179.3 and so 179.
  const Case cases[] = {
      {359, true, 254, "largest angle"},
      {0, true, 0, "zero"},
      {360, true, 0, "360 is taken as 0"},
      {-90, true, 191, "negative angles are brought into 0..359 (270)"},
      {254, false, 359, "code 254 reads as 359"},
      {127, false, 179, "middle code"},
      {255, false, 360, "code 255 reads as 360"},
  };
  for (const Case& c : cases) {
    if (c.encode) {
      MinutiaSet set = MakeSet({{10, 10, c.angle_or_code, 0, 0}}, 1, 1);
      // One block needs one map byte in either form, so a 5-byte record would take 14 bytes; 13
      // forces the short one.
      const std::vector<uint8_t> bytes = Write(&set, 8 + 4 + 1);
      ASSERT_EQ(bytes[0], 0x44) << c.reason;
      EXPECT_EQ(bytes[10], c.want) << c.reason;
    } else {
      // Built by hand so that any code can be fed to the parser, even 255, one above the code for
      // the largest angle. Bytes 2 and 3 give a 1 x 1 map, bit 7 clear means nibbles, and the
      // angle code is the third byte of the record at offset 8.
      std::vector<uint8_t> bytes = {
          0x44, 1, 1, 1, 0, 0, 'Q', 'V', 5, 5, static_cast<uint8_t>(c.angle_or_code), 0, 0};
      ASSERT_EQ(CheckCompactTemplate(bytes.data(), 13), 1);
      EXPECT_EQ(Read(bytes).angle[0], c.want) << c.reason;
    }
  }
}

TEST(CompactTemplateTest, QualityAndTypeBits) {
  MinutiaSet set = MakeSet({{10, 10, 0, 1, 200}, {12, 12, 0, 0, 127}}, 1, 1);
  // 17 bytes hold two 4-byte records and one map byte; 5-byte records would need 19.
  const std::vector<uint8_t> bytes = Write(&set, 8 + 8 + 1);
  ASSERT_EQ(bytes[0], 0x44);
  // Quality has seven bits next to the type bit. It is limited and not masked, since 200 & 127
  // would give 72.
  EXPECT_EQ(bytes[8 + 3], 0x80 | 127) << "type 1 sets bit 7, quality 200 stored as 127";
  EXPECT_EQ(bytes[12 + 3], 127);
}

TEST(CompactTemplateTest, NibbleCodes) {
  struct Case {
    int value, code, back;
    const char* reason;
  };
  // A code spans 8 directions and the expected values match (value + 4) / 8: 115 gives 14, while
  // 119 gives 15, which wraps to 0 because direction 120 is direction 0 again. Code 15 is thereby
  // free to mean no direction.
  const Case cases[] = {
      {0, 0, 0, "direction 0"},
      {3, 0, 0, "rounds down"},
      {4, 1, 8, "rounds up"},
      {115, 14, 112, "last code below the wrap"},
      {119, 0, 0, "wraps to direction 0"},
      {120, 0, 0, "never produced; wraps like 119"},
      {126, 0, 0, "never produced; must not overflow the nibble"},
      {127, 15, 255, "no direction reads back as background"},
      {200, 15, 255, "values above 127 are unusable"},
      {255, 15, 255, "background"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackBlockValue(static_cast<uint8_t>(c.value)), c.code) << c.reason;
    EXPECT_EQ(UnpackBlockCode(static_cast<uint8_t>(c.code)), c.back) << c.reason;
  }
}

TEST(CompactTemplateTest, OddNibbleMapLeavesLastLowNibbleZero) {
  MinutiaSet set = MakeSet({{5, 5, 0, 0, 0}}, 3, 3, 8);  // 9 blocks, code 1 each
  // 18 bytes rule out the byte map, which would need 8 + 5 + 9 = 22. Nine nibbles take five bytes,
  // starting at offset 13, and the ninth block sits in the high half of the last one.
  const std::vector<uint8_t> bytes = Write(&set, 8 + 5 + 5);
  ASSERT_EQ(bytes[0], 0x45);
  ASSERT_EQ(bytes[2] & 0x80, 0);
  EXPECT_EQ(bytes[13 + 3], 0x11);
  EXPECT_EQ(bytes[13 + 4], 0x10);
  EXPECT_EQ(CompactTemplateSize(bytes.data()), 18);
  EXPECT_EQ(CheckCompactTemplate(bytes.data(), 18), 1);
  EXPECT_EQ(CheckCompactTemplate(bytes.data(), 17), 0) << "the half byte is part of the template";
}

// The check and the reader take the map sides from the low six bits of
// bytes 2 and 3. The size must read them the same way: a header with the
// unused high bits set would otherwise pass the check and then state a size
// far beyond the bytes checked, and a caller copying that many bytes of an
// accepted template would read past it.
TEST(CompactTemplateTest, SizeOfACheckedTemplateNeverExceedsTheCheckedBytes) {
  MinutiaSet set = MakeSet({{5, 5, 0, 0, 0}, {40, 20, 90, 1, 50}}, 3, 3, 8);
  const std::vector<uint8_t> written = Write(&set, 8 + 10 + 5);
  ASSERT_EQ(CompactTemplateSize(written.data()), 23);
  for (const uint8_t extra_height_bits : {0x40, 0x80, 0xC0}) {
    // Bit 7 of byte 2 is left out because it is in use: setting it would select the byte map and
    // change the size from 23 to 27.
    for (const uint8_t extra_width_bits : {0x00, 0x40}) {
      std::vector<uint8_t> bytes = written;
      bytes[2] |= extra_width_bits;
      bytes[3] |= extra_height_bits;
      ASSERT_EQ(CheckCompactTemplate(bytes.data(), 23), 1);
      EXPECT_EQ(CompactTemplateSize(bytes.data()), 23)
          << "byte 2 " << int{bytes[2]} << " byte 3 " << int{bytes[3]};
    }
  }
}

TEST(CompactTemplateTest, WriterKeepsAtMostWhatTheCheckAccepts) {
  MinutiaSet set = SpreadSet(300, 40, 40);
  // All 300 minutiae would need 8 + 1500 + 1600 = 3108 bytes, so the buffer is not the limit here;
  // the count cap is. The writer lowers the count in the caller's set too.
  const std::vector<uint8_t> bytes = Write(&set, 6000);
  EXPECT_EQ(set.count, kMaxCompactMinutiae);
  EXPECT_EQ(bytes[1], kMaxCompactMinutiae);
  EXPECT_EQ(CheckCompactTemplate(bytes.data(), 6000), 1);
}

TEST(CompactTemplateTest, ShortRecordsAreNeverChosenForCoordinatesBeyond511) {
  // 100 minutiae on a 50 x 50 map; one of them at x = 700. Without the
  // coordinate rule a 4-byte layout would store 350 as 94 and move it.
  MinutiaSet set = SpreadSet(100, 50, 50, 3);
  set.x[0] = 700;
  set.y[0] = 700;
  // 1658 bytes; 5-byte records with a packed map would need 1758, so the writer has to cut the
  // frame for the far minutia or drop it.
  const int length = 8 + 4 * 100 + 1250;  // fits 4-byte records only
  ExtractorContext context;
  const std::vector<uint8_t> bytes = Write(&set, length, &context);
  ASSERT_EQ(CheckCompactTemplate(bytes.data(), length), 1);
  const MinutiaSet back = Read(bytes);
  ASSERT_EQ(back.count, set.count);
  // The set is compared as the writer left it, after any cropping and shifting, and not as it was
  // built. The tolerance of 1 covers halved coordinates.
  for (int i = 0; i < back.count; ++i) {
    EXPECT_LE(std::abs(back.x[i] - set.x[i]), 1) << "minutia " << i << " moved";
    EXPECT_LE(std::abs(back.y[i] - set.y[i]), 1) << "minutia " << i << " moved";
  }
  EXPECT_LE(CompactTemplateSize(bytes.data()), length);
}

TEST(CompactTemplateTest, MinutiaeOutsideTheMapAreNotWritten) {
  // The 2 x 2 map covers 32 x 32 pixels, so x 1500 and x -3 fall outside on either side. The
  // buffer has room for all four, so position alone decides.
  MinutiaSet set =
      MakeSet({{5, 5, 0, 0, 0}, {1500, 5, 0, 0, 0}, {-3, 5, 0, 0, 0}, {6, 6, 0, 0, 0}}, 2, 2);
  const std::vector<uint8_t> bytes = Write(&set, 512);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(CheckCompactTemplate(bytes.data(), 512), 1);
}

TEST(CompactTemplateTest, AllZeroBufferForEmptyOrHopelessInput) {
  struct Case {
    int count;
    int length;
    const char* reason;
  };
  const Case cases[] = {
      {0, 64, "no minutiae"},
      {5, 7, "buffer below the header size"},
      {5, 9, "cannot fit even one record"},
  };
  for (const Case& c : cases) {
    MinutiaSet set = SpreadSet(c.count, 4, 4);
    // Filled with 0xEE instead of going through the Write helper, whose buffer is already zero and
    // would hide a writer that returns without clearing it.
    std::vector<uint8_t> buffer(c.length, 0xEE);
    ExtractorContext context;
    WriteCompactTemplate(&context, &set, 1, buffer.data(), c.length);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0) << c.reason;
    EXPECT_EQ(CompactTemplateSize(buffer.data()), 0) << c.reason;
  }
  ExtractorContext context;
  EXPECT_EQ(CompactTemplateLayout(&context, nullptr, 100), 0);
  WriteCompactTemplate(&context, nullptr, 0, nullptr, 100);  // must not crash
}

TEST(CompactTemplateTest, CheckRefusesMalformedTemplates) {
  MinutiaSet set = MakeSet({{20, 20, 0, 0, 0}, {40, 30, 0, 0, 0}}, 4, 3);
  // These 30 bytes are the exact template size, so the truncation loop below can expect every
  // shorter length to be refused.
  const std::vector<uint8_t> good = Write(&set, 8 + 10 + 12);  // 5-byte records, byte map
  ASSERT_EQ(good[0], 0x45);
  ASSERT_EQ(CheckCompactTemplate(good.data(), 30), 1);
  struct Case {
    int offset;
    uint8_t value;
    const char* reason;
  };
  // Each case changes one byte of a valid template, so the refusal can be traced to that field.
  // 0xFD keeps record size 5 in its low three bits and raises the header length above them from 8
  // to 31, more than the 30 bytes given.
  const Case cases[] = {
      {1, 0, "count 0"},
      {1, 251, "count above 250"},
      {2, 0x80, "width 0"},
      {3, 0, "height 0"},
      {3, 0x40, "height 0 in the low six bits"},
      {0, 0x46, "6 bytes per record"},
      {0, 0x43, "3 bytes per record"},
      {8, 0xFF, "x beyond the frame (1020 > 16 * 4 + 15)"},
      {9, 0x3F, "y beyond the frame"},
      {0, 0xFD, "header length field beyond the buffer"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.offset] = c.value;
    EXPECT_EQ(CheckCompactTemplate(bad.data(), 30), 0) << c.reason;
  }
  EXPECT_EQ(CheckCompactTemplate(nullptr, 30), 0) << "null";
  for (int length = 0; length < 30; ++length) {
    // Each prefix in its own allocation, so sanitizers see any over-read.
    std::vector<uint8_t> prefix(good.begin(), good.begin() + length);
    // An empty vector may return a null data pointer, which is the case tested above; passing the
    // good bytes tests length 0 by itself.
    EXPECT_EQ(CheckCompactTemplate(length ? prefix.data() : good.data(), length), 0)
        << "truncated to " << length;
  }
}

TEST(CompactTemplateTest, SizeFromHeaderUsesTheReadersFields) {
  struct Case {
    std::vector<uint8_t> header;
    int want;
    const char* reason;
  };
  // 0x84 is the byte-map bit plus width 4, so 4 x 3 blocks take 12 bytes; without the bit they
  // take 6. The 3 x 3 map has 9 nibbles and rounds up to 5 bytes. Bits above the low six of the
  // height, as in 0x43, must not count.
  const Case cases[] = {
      {{0x45, 2, 0x84, 3, 0, 0, 0, 0}, 8 + 10 + 12, "byte map"},
      {{0x44, 2, 0x04, 3, 0, 0, 0, 0}, 8 + 8 + 6, "nibble map"},
      {{0x44, 2, 0x03, 3, 0, 0, 0, 0}, 8 + 8 + 5, "odd nibble map counts up"},
      {{0x45, 2, 0x84, 0x43, 0, 0, 0, 0}, 8 + 10 + 12, "high bits of the height are ignored"},
      {{0x44, 2, 0x44, 3, 0, 0, 0, 0}, 8 + 8 + 6, "bit 6 of the width is ignored"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompactTemplateSize(c.header.data()), c.want) << c.reason;
  EXPECT_EQ(CompactTemplateSize(nullptr), 0);
}

TEST(CompactTemplateTest, ParserClampsCoordinatesToTheFrame) {
  // x 70 and y 60 on a 4 x 3 map pass the check (<= 16 * W + 15) and are
  // limited to the frame's last pixel by the reader.
  std::vector<uint8_t> bytes = {0x45, 1, 0x84, 3, 0, 0, 0, 0};
  const int x = 70, y = 60;
  // Packs the 10-bit coordinates by hand: x 70 gives 17 and low bits 2, y 60 gives high part 3 and
  // low nibble 12, so the bytes are 0x11, 0x83 and 0xC0. The writer is bypassed because these
  // positions lie outside the 64 x 48 frame.
  bytes.insert(bytes.end(),
               {static_cast<uint8_t>(x >> 2), static_cast<uint8_t>(((x & 3) << 6) | (y >> 4)),
                static_cast<uint8_t>((y & 15) << 4), 0, 0});
  bytes.resize(bytes.size() + 12, 7);
  ASSERT_EQ(CheckCompactTemplate(bytes.data(), static_cast<int>(bytes.size())), 1);
  const MinutiaSet back = Read(bytes);
  EXPECT_EQ(back.x[0], 63);
  EXPECT_EQ(back.y[0], 47);
  // The last of the 12 map bytes, which shows that the map is read from right behind the single
  // record.
  EXPECT_EQ(back.blockMap[2][3], 7);
}

TEST(CompactTemplateTest, TurningTwiceRestoresTheSet) {
  const MinutiaSet original = SpreadSet(40, 21, 17, 11);
  MinutiaSet once, twice;
  RotateMinutiaSet180(&once, original);
  RotateMinutiaSet180(&twice, once);
  // Turning twice would also succeed if the function merely copied the set, so one turn is checked
  // directly. The order is reversed, with minutia 0 coming from minutia 39, and coordinates are
  // mirrored in the 336 x 272 pixel frame. Block (0, 0) comes from the last block, (16, 20).
  EXPECT_EQ(once.x[0], 16 * 21 - original.x[39]);
  EXPECT_EQ(once.y[0], 16 * 17 - original.y[39]);
  EXPECT_EQ(once.angle[0], (original.angle[39] + 180) % 360);
  EXPECT_EQ(once.blockMap[0][0], original.blockMap[16][20]);
  ASSERT_EQ(twice.count, 40);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(twice.x[i], original.x[i]);
    EXPECT_EQ(twice.y[i], original.y[i]);
    EXPECT_EQ(twice.angle[i], original.angle[i]);
    EXPECT_EQ(twice.type[i], original.type[i]);
    EXPECT_EQ(twice.quality[i], original.quality[i]);
  }
  for (int r = 0; r < 17; ++r) {
    for (int c = 0; c < 21; ++c) ASSERT_EQ(twice.blockMap[r][c], original.blockMap[r][c]);
  }
}

}  // namespace
}  // namespace engine
