// Conversion between MinutiaSets, MinutiaeRecords and templates of every kind.
#include "engine/records/template_conversion.h"

#include <gtest/gtest.h>

#include "engine/core/compact_template.h"
#include "engine/records/own_030_record.h"
#include "engine/records/tests/test_sets.h"

namespace engine {
namespace {

using records_testing::GridSet;
using records_testing::ReadDataFile;
using records_testing::SetOf;

// Checks the chain from a minutia set to a record, to template bytes, and back through
// ParseTemplateToRecord and RecordToMinutiaSet. The record in the middle holds positions with
// their resolution, angles turned by 180 degrees, and its own type codes, so each writer converts
// from one form. Failing steps return null or 0, and the tests check this before they use a
// result. RecordOf makes the plain case: no size limit, no offset, 500 dpi.
MinutiaeRecord RecordOf(const MinutiaSet& set, int width = 512, int height = 512) {
  MinutiaeRecord record;
  MinutiaSetToRecord(&record, set, 0, 0, 0, width, height, 500);
  return record;
}

TEST(TemplateConversionTest, SetToRecordTurnsAnglesAndMapsTypes) {
  MinutiaSet set = SetOf({{10, 20, 90, 0}, {30, 40, 270, 1}, {50, 60, 0, 2}});
  MinutiaeRecord record;
  // 300 is the size limit, and 32 and 16 are the offset added to each position, so (10, 20)
  // becomes (42, 36).
  MinutiaSetToRecord(&record, set, 300, 32, 16, 640, 480, 500);
  EXPECT_EQ(record.kind, TemplateKind::kCompact);
  EXPECT_EQ(record.sizeLimit, 300);
  ASSERT_EQ(record.viewCount(), 1);
  const RecordFingerView& v = record.views[0];
  EXPECT_EQ(v.xResolution, 500);
  EXPECT_EQ(v.width, 640);
  ASSERT_EQ(v.minutiaCount(), 3);
  EXPECT_FLOAT_EQ(v.minutiae[0].x, 42);
  EXPECT_FLOAT_EQ(v.minutiae[0].y, 36);
  EXPECT_FLOAT_EQ(v.minutiae[0].angle, 270);
  EXPECT_FLOAT_EQ(v.minutiae[1].angle, 90);
  // Engine types 0, 1 and 2 become record types 1, 2 and 0. The angles turn by half a circle: 270
  // + 180 = 450, which is 90.
  EXPECT_EQ(v.minutiae[0].type, 1);
  EXPECT_EQ(v.minutiae[1].type, 2);
  EXPECT_EQ(v.minutiae[2].type, 0);
  ASSERT_TRUE(v.extension && v.extension->blockMap);
  const RecordBlockMap& map = *v.extension->blockMap;
  // The offset also widens the block map: 32 / 16 = 2 columns on the left and 16 / 16 = 1 row on
  // top. The set's first block therefore lies at row 1, column 2, and the new margin is
  // background.
  EXPECT_EQ(map.width, 2 + 32);
  EXPECT_EQ(map.height, 1 + 32);
  EXPECT_EQ(map.data[0], kBackgroundBlock) << "outside the set's map";
  EXPECT_EQ(map.data[1 * map.width + 2], 40);

  MinutiaSet back;
  ExtractionInfo info;
  ASSERT_EQ(RecordToMinutiaSet(record, &back, &info), 1);
  EXPECT_EQ(back.angle[0], 90);
  EXPECT_EQ(back.angle[1], 270);
  EXPECT_EQ(back.type[1], 1);
  EXPECT_EQ(back.blockWidth, 34);
}

TEST(TemplateConversionTest, CompactCardUnitsAreTenthsOfAMillimetre) {
  // 502 and 503 straddle the byte limit: 502 * 254 / 500 = 255.02 rounds to 255, while 503 gives
  // 255.52 and rounds to 256.
  MinutiaeRecord record = RecordOf(SetOf({{100, 100, 0, 0}, {502, 10, 0, 0}, {503, 10, 0, 0}}));
  int size = 0;
  auto bytes = WriteRecordTemplate(record, TemplateKind::kIsoCompactCard, &size, 0, 0);
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(size, 6) << "x 503 is 256 units: left out, not cut to a byte";
  EXPECT_EQ((*bytes)[0], 51) << "round(100 * 254 / 500)";
  EXPECT_EQ((*bytes)[3], 255);
  auto back = ParseTemplateToRecord(bytes->data(), size, TemplateKind::kIsoCompactCard);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->views[0].xResolution, 254);
  MinutiaSet set;
  ExtractionInfo info;
  ASSERT_EQ(RecordToMinutiaSet(*back, &set, &info), 1);
  EXPECT_EQ(set.x[0], 100) << "truncate(500 / 254 * 51)";
  // 255 * 500 / 254 = 501.97 is truncated, so 502 comes back one pixel lower.
  EXPECT_EQ(set.x[1], 501);
}

// Every kind written from one set reads back to the same minutiae, within
// the rounding of its units and angle steps.
TEST(TemplateConversionTest, EveryKindRoundTrips) {
  struct Case {
    TemplateKind kind;
    // In pixels at 500 dpi. One compact-card unit is 500 / 254, about 1.97 pixels, and one of its
    // angle steps is 360 / 64 = 5.6 degrees, hence the 2 and 6 below.
    int position_tolerance;
    int angle_tolerance;
    const char* reason;
  };
  const Case cases[] = {
      {TemplateKind::kAnsi378, 0, 2, "pixels, 2-degree steps"},
      {TemplateKind::kIso19794, 0, 1, "pixels, 360/256 steps"},
      {TemplateKind::kIsoNormalCard, 1, 1, "0.01 mm units"},
      {TemplateKind::kIsoCompactCard, 2, 6, "0.1 mm units, 360/64 steps"},
      {TemplateKind::kLibrary030, 0, 2, "030 record of the library"},
      {TemplateKind::kCompact, 0, 2, "compact template"},
      {TemplateKind::kOwn030, 1, 1, "own 030 record"},
  };
  MinutiaSet set = GridSet(30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    int size = 0;
    auto bytes = WriteRecordTemplate(RecordOf(set), c.kind, &size, 0x5651, 9);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(ValidateTemplateKind(c.kind, bytes->data(), size), 1);
    auto record = ParseTemplateToRecord(bytes->data(), size, c.kind);
    ASSERT_NE(record, nullptr);
    MinutiaSet back;
    ExtractionInfo info;
    ASSERT_EQ(RecordToMinutiaSet(*record, &back, &info), 1);
    ASSERT_EQ(back.count, set.count);
    for (int i = 0; i < set.count; ++i) {
      // The compact template may reorder; find the minutia by position.
      int j = 0;
      while (j < back.count && (std::abs(back.x[j] - set.x[i]) > c.position_tolerance ||
                                std::abs(back.y[j] - set.y[i]) > c.position_tolerance)) {
        ++j;
      }
      ASSERT_LT(j, back.count) << "minutia " << i << " lost";
      int d = std::abs(back.angle[j] - set.angle[i]) % 360;
      EXPECT_LE(std::min(d, 360 - d), c.angle_tolerance) << i;
      EXPECT_EQ(back.type[j], set.type[i]) << i;
    }
  }
}

TEST(TemplateConversionTest, CompactTemplateKeepsItsKeyAndHonoursTheSizeLimit) {
  MinutiaSet set = GridSet(60);
  std::vector<uint8_t> compact(1024);
  ExtractorContext context;
  WriteCompactTemplate(&context, &set, 0x6B, compact.data(), 1024);
  // The buffer is larger than the template, so the length is taken from the template itself before
  // parsing.
  const int compact_size = CompactTemplateSize(compact.data());
  auto record = ParseTemplateToRecord(compact.data(), compact_size);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kind, TemplateKind::kCompact);
  ASSERT_TRUE(record->views[0].extension && record->views[0].extension->key);
  EXPECT_EQ(*record->views[0].extension->key, 0x6B);

  int full = 0;
  auto unlimited = WriteRecordTemplate(*record, TemplateKind::kCompact, &full, 0x5651, 9);
  ASSERT_NE(unlimited, nullptr);
  // Makes sure that the limit of 250 set below really forces the writer to leave something out.
  ASSERT_GT(full, 250);
  EXPECT_EQ((*unlimited)[4], 0x6B);
  // 'V' is 0x56, the high byte of the 0x5651 passed to the writer.
  EXPECT_EQ((*unlimited)[6], 'V');
  record->sizeLimit = 250;
  int limited = 0;
  auto small = WriteRecordTemplate(*record, TemplateKind::kCompact, &limited, 0x5651, 9);
  ASSERT_NE(small, nullptr);
  EXPECT_LE(limited, 250);
  EXPECT_GT(limited, 8);
  EXPECT_EQ(CheckCompactTemplate(small->data(), limited), 1);
}

// Found by fuzzing: minutiae beyond the 64-block map are dropped by the
// compact writer, so the written size must come from the template itself.
TEST(TemplateConversionTest, CardMinutiaeBeyondTheMapStillGiveAValidCompactTemplate) {
  // Ten bytes are two normal-card minutiae of 5 bytes each. Either outcome is accepted below, a
  // valid template or null with size 0, but never bytes that fail the check.
  const std::vector<uint8_t> normal = {0x46, 0xF7, 0x17, 0x05, 0x46, 0x00, 0x29, 0x1C, 0x4D, 0x52};
  auto record = ParseTemplateToRecord(normal.data(), 10, TemplateKind::kIsoNormalCard);
  ASSERT_NE(record, nullptr);
  int size = 0;
  auto compact = WriteRecordTemplate(*record, TemplateKind::kCompact, &size, 0x5651, 9);
  if (compact != nullptr) {
    EXPECT_EQ(CheckCompactTemplate(compact->data(), size), 1);
  } else {
    EXPECT_EQ(size, 0);
  }
}

TEST(TemplateConversionTest, StandardExamplesConvertToTheSameRecord) {
  std::vector<uint8_t> iso = ReadDataFile("iso19794-2-2005-annexC2.bin");
  std::vector<uint8_t> ansi = ReadDataFile("ansi378-2004-annexB2.bin");
  auto a = ParseTemplateToRecord(iso.data(), int(iso.size()));
  auto b = ParseTemplateToRecord(ansi.data(), int(ansi.size()));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->kind, TemplateKind::kIso19794);
  EXPECT_EQ(b->kind, TemplateKind::kAnsi378);
  EXPECT_EQ(a->xResolution, 500);
  ASSERT_EQ(a->viewCount(), 2);
  ASSERT_EQ(b->viewCount(), 2);
  for (int v = 0; v < 2; ++v) {
    ASSERT_EQ(a->views[v].minutiaCount(), b->views[v].minutiaCount());
    for (int i = 0; i < a->views[v].minutiaCount(); ++i) {
      EXPECT_EQ(a->views[v].minutiae[i].x, b->views[v].minutiae[i].x);
      EXPECT_EQ(a->views[v].minutiae[i].y, b->views[v].minutiae[i].y);
      // Half an ISO step is about 0.7 degrees and half an ANSI step is 1, so the same angle
      // rounded in both formats can differ by about 1.7.
      EXPECT_NEAR(a->views[v].minutiae[i].angle, b->views[v].minutiae[i].angle, 1.7);
    }
  }
  // Written again as ISO, both views survive and validate.
  int size = 0;
  auto written = WriteRecordTemplate(*b, TemplateKind::kIso19794, &size, 0, 0);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(ValidateTemplateKind(TemplateKind::kIso19794, written->data(), size), 1);
  // 24 header bytes, then for each of the two views 4 bytes of view header and 2 of empty extended
  // length, then 6 bytes for each of the 27 + 22 minutiae: 24 + 12 + 294 = 330.
  EXPECT_EQ(size, 24 + 2 * (4 + 2) + 6 * (27 + 22));
}

TEST(TemplateConversionTest, ZeroResolutionAndMissingInputsAreRefused) {
  MinutiaeRecord record = RecordOf(GridSet(5));
  MinutiaSet set = GridSet(2);
  ExtractionInfo info;
  record.views[0].xResolution = 0;
  EXPECT_EQ(RecordToMinutiaSet(record, &set, &info), 0);
  // A refused record leaves the target set as it was, unlike ParseIsoTemplate, which empties it.
  EXPECT_EQ(set.count, 2) << "untouched";
  EXPECT_EQ(RecordToMinutiaSet(MinutiaeRecord{}, &set, &info), 0);
  EXPECT_EQ(RecordToMinutiaSet(RecordOf(GridSet(5)), nullptr, &info), 0);
  // A non-zero start shows that the failing writer itself resets the size to 0.
  int size = 7;
  EXPECT_EQ(WriteRecordTemplate(MinutiaeRecord{}, TemplateKind::kIso19794, &size, 0, 0), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(WriteRecordTemplate(RecordOf(GridSet(5)), TemplateKind::kNotRecognised, &size, 0, 0),
            nullptr);
  MinutiaeRecord untouched = RecordOf(GridSet(5));
  MinutiaSetToRecord(&untouched, MinutiaSet{}, 0, 0, 0, 512, 512, 500);
  EXPECT_EQ(untouched.views[0].minutiaCount(), 5) << "an empty set changes nothing";
}

TEST(TemplateConversionTest, Own030RecordKeepsItsCaptureTimeInUtc) {
  MinutiaeRecord record = RecordOf(GridSet(4));
  record.views[0].captureTime = 1700000000;  // 2023-11-14 22:13:20 UTC
  record.views[0].fingerPosition = 7;
  std::vector<uint8_t> bytes = WriteOwn030Record(record, 0);
  // 15 bytes of header, 34 for the view and 5 for each of the 4 minutiae, 69 in all.
  EXPECT_EQ(bytes.size(), 15u + 34 + 5 * 4);
  EXPECT_EQ(bytes[19], 2023 >> 8);
  EXPECT_EQ(bytes[21], 10) << "month counted from 0";
  MinutiaeRecord back;
  ASSERT_EQ(ReadOwn030Record(bytes.data(), int(bytes.size()), &back), 1);
  EXPECT_EQ(back.views[0].captureTime, 1700000000);
  EXPECT_EQ(back.views[0].fingerPosition, 7);
  EXPECT_EQ(back.views[0].xResolution, 500);
  // Zero bytes after the record are accepted as padding. Changing the same byte to 1 makes the
  // reader refuse the whole record.
  bytes.push_back(0);
  EXPECT_EQ(ReadOwn030Record(bytes.data(), int(bytes.size()), &back), 1) << "zero padding";
  bytes.back() = 1;
  EXPECT_EQ(ReadOwn030Record(bytes.data(), int(bytes.size()), &back), 0);
  std::vector<uint8_t> zero_res = WriteOwn030Record(record, 0);
  // The sum is offset 36. Both bytes of the field are cleared, as one left over could keep the
  // resolution above zero.
  zero_res[15 + 4 + 9 + 5 + 1 + 2] = 0;  // horizontal resolution
  zero_res[15 + 4 + 9 + 5 + 1 + 2 + 1] = 0;
  EXPECT_EQ(ReadOwn030Record(zero_res.data(), int(zero_res.size()), &back), 0);
}

}  // namespace
}  // namespace engine
