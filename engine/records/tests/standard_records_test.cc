// The engine's ISO/IEC 19794-2 and ANSI INCITS 378 writers and readers.
#include "engine/records/standard_records.h"

#include <gtest/gtest.h>

#include "engine/records/template_kind.h"
#include "engine/records/tests/test_sets.h"

namespace engine {
namespace {

using records_testing::GridSet;
using records_testing::ReadDataFile;
using records_testing::SetOf;

// Writes small minutia sets as ISO and ANSI records, checks single bytes at their offsets, and
// reads the records back, in some tests after changing bytes by hand. Sets go through WriteIso or
// WriteAnsi, which cut the buffer to the written length, and return through the two parsers, which
// move the minutiae into a frame of 16-pixel blocks and sort them. Positions read back therefore
// differ from those written. WriteIso takes its set by value because the writer may lower the
// count in the set it is given.
std::vector<uint8_t> WriteIso(MinutiaSet set, int buffer = 1024, uint8_t key = 0x5A,
                              int width = 512, int height = 512, int dpi = 500) {
  ExtractorContext context;
  std::vector<uint8_t> out(buffer);
  int written = -1;
  WriteIsoTemplate(context, &set, key, out.data(), &written, buffer, width, height, dpi);
  out.resize(written);
  return out;
}

// The arguments 3, 0x21 and 60 are the finger position, impression and quality that the header
// test finds again at bytes 26 to 28. The set is not changed, so a reference is enough.
std::vector<uint8_t> WriteAnsi(const MinutiaSet& set, int buffer = 1024, uint8_t key = 0x5A) {
  std::vector<uint8_t> out(buffer);
  int written = -1;
  EXPECT_EQ(WriteAnsiTemplate(set, key, 0, 0, out.data(), &written, buffer, 512, 512, 3, 0x21, 60),
            1);
  out.resize(written);
  return out;
}

// Each minutia takes 6 bytes. ISO has 28 bytes before them and a 7-byte extended block after them,
// so 35 + 120 = 155; ANSI has 30 before them, so 37 + 120 = 157.
TEST(StandardRecordsTest, TwentyMinutiaeMakeRecordsOf155And157Bytes) {
  EXPECT_EQ(WriteIso(GridSet(20)).size(), 155u);
  EXPECT_EQ(WriteAnsi(GridSet(20)).size(), 157u);
}

TEST(StandardRecordsTest, BifurcationIsWrittenWithTheKnownBytes) {
  MinutiaSet set = SetOf({{300, 200, 45, 1}});
  std::vector<uint8_t> iso = WriteIso(set);
  // The top two bits of the first byte hold the record's type 2, which is engine type 1, and the
  // rest is x: 300 is 0x12C, giving 0x81 0x2C. y 200 is 0xC8. The angle is turned to 225 degrees,
  // which is 225 * 256 / 360 = 160, or 0xA0.
  EXPECT_EQ(std::vector<uint8_t>(iso.begin() + 28, iso.begin() + 34),
            (std::vector<uint8_t>{0x81, 0x2C, 0x00, 0xC8, 0xA0, 0x00}));
  std::vector<uint8_t> ansi = WriteAnsi(set);
  // Same position bytes, but the angle counts 2-degree steps: 225 / 2 = 112.5 rounds up to 113, or
  // 0x71. Reading gives 226 - 180 = 46, not 45.
  EXPECT_EQ(std::vector<uint8_t>(ansi.begin() + 30, ansi.begin() + 36),
            (std::vector<uint8_t>{0x81, 0x2C, 0x00, 0xC8, 0x71, 0x00}));

  MinutiaSet back;
  ExtractionInfo info;
  ASSERT_EQ(ParseIsoTemplate(&back, &info, iso.data(), static_cast<int>(iso.size())), 1);
  ASSERT_EQ(back.count, 1);
  EXPECT_EQ(back.type[0], 1);
  EXPECT_EQ(back.angle[0], 45);
  ASSERT_EQ(ParseAnsiTemplate(ansi.data(), static_cast<int>(ansi.size()), &back, &info), 1);
  EXPECT_EQ(back.angle[0], 46) << "2-degree steps";
}

TEST(StandardRecordsTest, WrittenHeadersHoldTheDocumentedValues) {
  std::vector<uint8_t> iso = WriteIso(SetOf({{10, 10, 0, 0}}), 1024, 0x77, 640, 480, 500);
  // Offsets from 34 on hold for a single minutia, since each further one moves the extended block
  // by 6 bytes. Resolution is in pixels per centimetre: 500 / 2.54 rounds to 197.
  const std::vector<std::pair<int, int>> iso_bytes = {
      {0, 'F'},  {3, 0},     {5, '2'}, {11, 41},   // length 35 + 6
      {14, 2},   {15, 128},  {16, 1},  {17, 224},  // 640 x 480
      {19, 197}, {21, 197},  {22, 1},  {23, 0},   {26, 100}, {27, 1},
      {35, 5},   {37, 0x44}, {39, 5},  {40, 0x77}};  // extended block: length 5, 0x0144, key
  for (auto [offset, value] : iso_bytes) EXPECT_EQ(iso[offset], value) << "ISO offset " << offset;

  std::vector<uint8_t> ansi = WriteAnsi(SetOf({{10, 10, 0, 0}}), 1024, 0x77);
  // The length is 37 + 6 = 43. With one minutia the extended block starts at 36, which puts the
  // key at 42.
  const std::vector<std::pair<int, int>> ansi_bytes = {
      {9, 43},  {10, 0x01}, {11, 0x51}, {21, 197}, {23, 197},  {24, 1},
      {26, 3},  {27, 0x01},  // view 0, low four bits of impression 0x21
      {28, 60}, {29, 1},    {36, 0},    {37, 5},   {39, 0x44}, {42, 0x77}};
  for (auto [offset, value] : ansi_bytes)
    EXPECT_EQ(ansi[offset], value) << "ANSI offset " << offset;
}

TEST(StandardRecordsTest, IsoWriterFitsTheBufferAndLowersTheCount) {
  MinutiaSet set = GridSet(20);
  ExtractorContext context;
  std::vector<uint8_t> out(100);
  int written = 0;
  WriteIsoTemplate(context, &set, 0, out.data(), &written, 100, 512, 512, 500);
  // (100 - 35) / 6 leaves room for 10 whole minutiae, so 95 of the 100 bytes are used. The writer
  // also stores the lowered count in the caller's set.
  EXPECT_EQ(written, 35 + 6 * 10);
  EXPECT_EQ(set.count, 10);
  WriteIsoTemplate(context, &set, 0, out.data(), &written, 34, 512, 512, 500);
  EXPECT_EQ(written, 0) << "below the fixed part";
  // 300 minutiae would need 1835 bytes and the buffer has 4096, so here the limit is the count
  // byte and not the space.
  MinutiaSet big = GridSet(300);
  std::vector<uint8_t> large(4096);
  WriteIsoTemplate(context, &big, 0, large.data(), &written, 4096, 512, 512, 500);
  EXPECT_EQ(written, 35 + 6 * 255) << "one count byte holds 255";
  EXPECT_EQ(ValidateTemplateKind(TemplateKind::kIso19794, large.data(), written), 1);
}

TEST(StandardRecordsTest, AngleConversionsTurnByHalfACircle) {
  struct Case {
    // Engine angle in degrees. The back fields are what reading the written byte returns, so they
    // include the rounding: 179 turns to 359, ANSI step 179.5 rounds to 180 and wraps to 0, and
    // that reads as 180.
    int angle;
    int iso_byte, iso_back;
    int ansi_byte, ansi_back;
    const char* reason;
  };
  const Case cases[] = {
      {0, 128, 0, 90, 0, "engine 0 is record 180"},
      {45, 160, 45, 113, 46, "ANSI rounds up to 2 degrees"},
      {90, 192, 90, 135, 90, "a quarter turn"},
      {179, 255, 179, 0, 180, "ANSI 180 steps wrap to 0"},
      {180, 0, 180, 0, 180, "record 0"},
      {359, 127, 359, 90, 0, "just below a full turn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(IsoAngleByte(c.angle), c.iso_byte);
    EXPECT_EQ(AngleFromIsoByte(IsoAngleByte(c.angle)), c.iso_back);
    EXPECT_EQ(AnsiAngleByte(c.angle), c.ansi_byte);
    EXPECT_EQ(AngleFromAnsiByte(AnsiAngleByte(c.angle)), c.ansi_back);
  }
  EXPECT_EQ(AngleFromIsoByte(0), 180);
  EXPECT_EQ(AngleFromAnsiByte(0), 180);
}

TEST(StandardRecordsTest, ReadersFrameAndSortTheMinutiae) {
  // Deliberately out of order: two minutiae share y 300 and the topmost one is last, so both the
  // sort by y and the tie-break by x are exercised.
  MinutiaSet set = SetOf({{200, 300, 10, 0}, {100, 300, 20, 1}, {150, 40, 30, 0}});
  std::vector<uint8_t> iso = WriteIso(set);
  MinutiaSet back;
  ExtractionInfo info;
  ASSERT_EQ(ParseIsoTemplate(&back, &info, iso.data(), static_cast<int>(iso.size())), 1);
  ASSERT_EQ(back.count, 3);
  // Frame from block (100 - 8) / 16 = 5 and (40 - 8) / 16 = 2.
  EXPECT_EQ(back.blockWidth, (200 + 8) / 16 - 5 + 1);
  EXPECT_EQ(back.blockHeight, (300 + 8) / 16 - 2 + 1);
  // The frame starts at pixel (5 * 16, 2 * 16) = (80, 32), which is taken from every position;
  // (150, 40) becomes (70, 8) and comes first.
  const int expected[3][2] = {{150 - 80, 40 - 32}, {100 - 80, 300 - 32}, {200 - 80, 300 - 32}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back.x[i], expected[i][0]) << i;
    EXPECT_EQ(back.y[i], expected[i][1]) << i;
  }
  EXPECT_EQ(info.keyByte, 0x5A);
}

// Mended reader faults: minutiae on x = 0 or y = 0 were dropped, ISO records
// were cut at 127 minutiae and the record's resolution was ignored.
TEST(StandardRecordsTest, ReadersKeepWhatTheStandardAllows) {
  MinutiaSet edge = SetOf({{0, 50, 0, 0}, {60, 0, 0, 0}, {100, 100, 0, 1}});
  for (bool iso : {true, false}) {
    std::vector<uint8_t> bytes = iso ? WriteIso(edge) : WriteAnsi(edge);
    MinutiaSet back;
    ExtractionInfo info;
    int ok = iso ? ParseIsoTemplate(&back, &info, bytes.data(), int(bytes.size()))
                 : ParseAnsiTemplate(bytes.data(), int(bytes.size()), &back, &info);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(back.count, 3) << (iso ? "ISO" : "ANSI") << " keeps minutiae on the image edge";
  }
  MinutiaSet many = GridSet(200);
  // 200 minutiae need 35 + 1200 = 1235 bytes. The default buffer of 1024 would make the writer
  // stop at 164, and the test would then measure the writer instead of the reader.
  std::vector<uint8_t> iso = WriteIso(many, 2048);
  MinutiaSet back;
  ExtractionInfo info;
  ASSERT_EQ(ParseIsoTemplate(&back, &info, iso.data(), int(iso.size())), 1);
  EXPECT_EQ(back.count, 200) << "no cut at 127";
}

// Records of images wider than 1024 pixels: the frame ends at block 64, so
// the minutiae of the first 1024 pixels (plus the last block) are the ones
// kept, whatever lies further right.
TEST(StandardRecordsTest, WideRecordsKeepTheFirstSixtyFourBlocks) {
  struct Case {
    std::vector<std::array<int, 4>> minutiae;
    std::vector<int> kept_x;  // in record coordinates, sorted by y then x
    // First block column of the frame. 16 times this value is subtracted from kept_x to get the x
    // the reader returns.
    int first_column;
    int block_width;
    const char* why;
  };
  // In the first case the last block, 64, ends at pixel 64 * 16 + 15 = 1039, so 1030 stays and
  // 1040 goes; the width is 64 - 5 + 1 = 60. From block 0 the frame would be 65 columns wide, one
  // too many, so 1024 is dropped as well.
  const Case cases[] = {
      {{{100, 100, 0, 0},
        {600, 110, 0, 1},
        {1000, 120, 0, 0},
        {1030, 130, 0, 1},
        {1040, 140, 0, 0},
        {1500, 150, 0, 1},
        {1900, 160, 0, 0}},
       {100, 600, 1000, 1030},
       5,
       60,
       "blocks 5..64 of a 2000 px record: x 80..1039"},
      {{{5, 100, 0, 0}, {1023, 110, 0, 1}, {1024, 120, 0, 0}, {1900, 130, 0, 1}},
       {5, 1023},
       0,
       64,
       "a frame from block 0 to 64 loses its last block"},
      {{{1100, 100, 0, 0}, {1900, 110, 0, 1}}, {}, 0, 0, "every minutia beyond the frame"},
  };
  for (const auto& c : cases) {
    MinutiaSet set = SetOf(c.minutiae);
    for (bool iso : {true, false}) {
      std::vector<uint8_t> bytes(1024);
      int written = 0;
      if (iso) {
        WriteIsoTemplate(ExtractorContext{}, &set, 0, bytes.data(), &written, 1024, 2000, 2000,
                         500);
      } else {
        ASSERT_EQ(
            WriteAnsiTemplate(set, 0, 0, 0, bytes.data(), &written, 1024, 2000, 2000, 0, 0, 60), 1);
      }
      // The full length shows that the writer kept every minutia of the 2000-pixel image, so
      // losses seen below come from the reader.
      ASSERT_EQ(written, (iso ? 35 : 37) + 6 * static_cast<int>(c.minutiae.size())) << c.why;
      MinutiaSet back;
      ExtractionInfo info;
      // The parsers return 1 even if no minutia is left, as in the last case. Success therefore
      // does not promise a set with minutiae in it.
      ASSERT_EQ(iso ? ParseIsoTemplate(&back, &info, bytes.data(), written)
                    : ParseAnsiTemplate(bytes.data(), written, &back, &info),
                1)
          << c.why;
      ASSERT_EQ(back.count, static_cast<int>(c.kept_x.size())) << c.why << (iso ? " ISO" : " ANSI");
      EXPECT_EQ(back.blockWidth, c.block_width) << c.why;
      for (size_t i = 0; i < c.kept_x.size(); ++i) {
        EXPECT_EQ(back.x[i], c.kept_x[i] - 16 * c.first_column) << c.why << " minutia " << i;
      }
    }
  }
}

TEST(StandardRecordsTest, ReadersScaleToFiveHundredDpi) {
  // The same minutiae at 1000 dpi: coordinates twice as large.
  MinutiaSet set = SetOf({{400, 600, 0, 0}, {800, 200, 90, 1}});
  std::vector<uint8_t> iso = WriteIso(set, 1024, 0, 1024, 1024, 1000);
  EXPECT_EQ(iso[18] << 8 | iso[19], 394) << "pixels per cm";
  MinutiaSet back;
  ExtractionInfo info;
  ASSERT_EQ(ParseIsoTemplate(&back, &info, iso.data(), int(iso.size())), 1);
  ASSERT_EQ(back.count, 2);
  // 394 ppcm is 1001 dpi: (400, 600) -> (200, 300), (800, 200) -> (400, 100);
  // the frame starts at block (200 - 8) / 16 = 12, (100 - 8) / 16 = 5.
  EXPECT_EQ(back.x[0], 400 - 16 * 12);
  EXPECT_EQ(back.y[0], 100 - 16 * 5);
  EXPECT_EQ(back.x[1], 200 - 16 * 12);
  EXPECT_EQ(back.y[1], 300 - 16 * 5);
}

TEST(StandardRecordsTest, ZeroResolutionIsRefusedNotDividedBy) {
  std::vector<uint8_t> iso = WriteIso(GridSet(5));
  // Bytes 18 and 19 are the horizontal resolution of the ISO record. The ANSI part below clears
  // bytes 22 and 23, the vertical one, so either being zero is enough for a refusal.
  iso[18] = iso[19] = 0;
  // Filled beforehand so that the count of 0 shows that a refused read empties the set and leaves
  // no old minutiae in it.
  MinutiaSet back = GridSet(3);
  ExtractionInfo info;
  EXPECT_EQ(ParseIsoTemplate(&back, &info, iso.data(), int(iso.size())), 0);
  EXPECT_EQ(back.count, 0);
  std::vector<uint8_t> ansi = WriteAnsi(GridSet(5));
  ansi[22] = ansi[23] = 0;
  EXPECT_EQ(ParseAnsiTemplate(ansi.data(), int(ansi.size()), &back, &info), 0);
  ExtractorContext context;
  std::vector<uint8_t> out(1024);
  int written = -1;
  MinutiaSet set = GridSet(5);
  WriteIsoTemplate(context, &set, 0, out.data(), &written, 1024, 512, 512, 0);
  EXPECT_EQ(written, 0) << "the writer does not make such records either";
}

TEST(StandardRecordsTest, KeyByteComesFromTheVendorAreaElseTheReservedByte) {
  std::vector<uint8_t> iso = WriteIso(GridSet(4), 1024, 0x33);
  MinutiaSet back;
  ExtractionInfo info;
  ASSERT_EQ(ParseIsoTemplate(&back, &info, iso.data(), int(iso.size())), 1);
  EXPECT_EQ(info.keyByte, 0x33);
  // Without the extended data: 2 zero bytes instead of the 7-byte block.
  iso.resize(iso.size() - 5);
  iso[iso.size() - 2] = iso[iso.size() - 1] = 0;
  iso[11] = static_cast<uint8_t>(iso.size());
  // The reserved header byte, which the writer leaves at 0. It gets a value of its own so that the
  // result shows which source was read.
  iso[23] = 0x44;
  ASSERT_EQ(ParseIsoTemplate(&back, &info, iso.data(), int(iso.size())), 1);
  EXPECT_EQ(info.keyByte, 0x44);
}

TEST(StandardRecordsTest, WritersLeaveOutMinutiaeOutsideTheImage) {
  // x 600 and y 520 lie beyond the 512-pixel image. The count byte has to drop to 2 with them, or
  // it would no longer agree with the record's length, which the validation below checks.
  MinutiaSet set = SetOf({{10, 10, 0, 0}, {600, 10, 0, 0}, {10, 520, 0, 0}, {20, 20, 0, 1}});
  std::vector<uint8_t> iso = WriteIso(set);
  EXPECT_EQ(iso[27], 2);
  EXPECT_EQ(ValidateTemplateKind(TemplateKind::kIso19794, iso.data(), int(iso.size())), 1);
  std::vector<uint8_t> ansi = WriteAnsi(set);
  EXPECT_EQ(ansi[29], 2);
  EXPECT_EQ(ValidateTemplateKind(TemplateKind::kAnsi378, ansi.data(), int(ansi.size())), 1);
}

TEST(StandardRecordsTest, StandardExamplesReadToTheSameMinutiae) {
  std::vector<uint8_t> iso = ReadDataFile("iso19794-2-2005-annexC2.bin");
  std::vector<uint8_t> ansi = ReadDataFile("ansi378-2004-annexB2.bin");
  MinutiaSet a, b;
  ExtractionInfo ia, ib;
  ASSERT_EQ(ParseIsoTemplate(&a, &ia, iso.data(), int(iso.size())), 1);
  ASSERT_EQ(ParseAnsiTemplate(ansi.data(), int(ansi.size()), &b, &ib), 1);
  ASSERT_EQ(a.count, 27) << "first view";
  ASSERT_EQ(b.count, 27);
  for (int i = 0; i < a.count; ++i) {
    EXPECT_EQ(a.x[i], b.x[i]) << i;
    EXPECT_EQ(a.y[i], b.y[i]) << i;
    // Angles are compared around the circle: 359 and 1 differ by 358, and 360 - 358 = 2 is the
    // real distance. The allowance covers the different step sizes of the two formats.
    int d = std::abs(a.angle[i] - b.angle[i]);
    EXPECT_LE(std::min(d, 360 - d), 2) << i;
  }
}

TEST(StandardRecordsTest, ReadersRefuseBadInput) {
  MinutiaSet set;
  ExtractionInfo info;
  std::vector<uint8_t> iso = WriteIso(GridSet(5));
  EXPECT_EQ(ParseIsoTemplate(&set, &info, nullptr, 100), 0);
  EXPECT_EQ(ParseIsoTemplate(nullptr, &info, iso.data(), int(iso.size())), 0);
  // One byte less than the length stored in the header, so the record counts as cut off.
  EXPECT_EQ(ParseIsoTemplate(&set, &info, iso.data(), int(iso.size()) - 1), 0);
  EXPECT_EQ(ParseAnsiTemplate(iso.data(), int(iso.size()), &set, &info), 0) << "ISO is not ANSI";
  StandardRecordHeader header;
  EXPECT_EQ(ReadIsoHeader(iso.data(), 10, &header), 0);
  ASSERT_EQ(ReadIsoHeader(iso.data(), int(iso.size()), &header), 1);
  EXPECT_EQ(header.minutiae.size(), 5u);
  EXPECT_EQ(header.xResolution, 197);
  // The optional has to be tested before it is dereferenced. It describes the first area of the
  // extended data, where the writer put the key byte.
  ASSERT_TRUE(header.firstArea.has_value());
  EXPECT_EQ(header.firstArea->type, kKeyByteAreaType);
}

}  // namespace
}  // namespace engine
