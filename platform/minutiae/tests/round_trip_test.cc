// Write/read round trips of every format, output buffers, and the values the
// writer refuses because they do not fit their fields.
#include <gtest/gtest.h>

#include "platform/minutiae/finger_minutiae_record.h"
#include "platform/minutiae/tests/sample_records.h"

namespace platform::minutiae {
namespace {

using testing::SampleRecord;

// Encodes sample records, reads the bytes back into a second record that is told nothing but the
// format, and compares the two. One table gives the exact size for a format; another gives changes
// that push a value past its field, where Encode must fail and leave the output as it was. The
// remaining tests cover output buffers, bytes after the record, creation by code and the limit on
// views.
struct RoundTripCase {
  const char* reason;
  RecordFormat format;
  // Spelled out in the table rather than asked of the library, so Encode and EncodedSize cannot
  // pass by agreeing on a wrong size. ISO gives 24 + 4 + 18 + 26 = 72; a card is bare minutiae, 3
  // * 5 = 15 or 3 * 3 = 9.
  size_t expected_size;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, WrittenRecordValidatesAndReadsBackUnchanged) {
  const RoundTripCase& c = GetParam();
  FingerMinutiaeRecord record = SampleRecord(c.format);
  ASSERT_EQ(record.Validate(), RecordResult::kOk);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(record.Encode(bytes), RecordResult::kOk);
  EXPECT_EQ(bytes.size(), c.expected_size);
  EXPECT_EQ(record.EncodedSize(), c.expected_size);
  FingerMinutiaeRecord back(c.format);
  ASSERT_EQ(back.Read(bytes), RecordResult::kOk);
  EXPECT_EQ(back.Validate(), RecordResult::kOk);
  EXPECT_EQ(back.views(), record.views());
  EXPECT_EQ(back.header(), record.header());
  if (!IsCardFormat(c.format)) {
    EXPECT_EQ(back.declared_length(), bytes.size());
  }
}

// Views: 4-byte header (17 for "030"), 3 minutiae of 6 bytes, an extended
// block of 2 + (4+4) + (4+7) + (4+1) bytes.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, RoundTripTest,
    ::testing::Values(
        RoundTripCase{"ANSI 378: 26-byte header", RecordFormat::kAnsi378, 26 + 4 + 18 + 26},
        RoundTripCase{"ISO record: 24-byte header", RecordFormat::kIso19794, 24 + 4 + 18 + 26},
        RoundTripCase{"normal card at its 14-bit coordinate limit", RecordFormat::kIsoNormalCard,
                      15},
        RoundTripCase{"compact card at its 8-bit coordinate and 6-bit angle limits",
                      RecordFormat::kIsoCompactCard, 9},
        RoundTripCase{"030: 20-byte header, 17-byte view header", RecordFormat::kAnsi030,
                      20 + 17 + 18 + 26}),
    [](const auto& info) { return "Format" + std::to_string(int(info.param.format)); });

TEST(RoundTripTest, Ansi030WideHeaderLayoutRoundTrips) {
  FingerMinutiaeRecord record = SampleRecord(RecordFormat::kAnsi030);
  record.header().wide_030_header = true;
  record.header().certification_flags = 0x80;
  record.header().capture_equipment = 0x00B5;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(record.Encode(bytes), RecordResult::kOk);
  EXPECT_EQ(bytes.size(), 21u + 17 + 18 + 26);
  FingerMinutiaeRecord back(RecordFormat::kAnsi030);
  ASSERT_EQ(back.Read(bytes), RecordResult::kOk);
  // The new record was not told which header layout to expect, so Read must have found it from the
  // bytes.
  EXPECT_TRUE(back.header().wide_030_header);
  EXPECT_EQ(back.header(), record.header());
  EXPECT_EQ(back.views(), record.views());
}

// ANSI switches to a 0 and a 4-byte length when the record passes 65535 bytes.
TEST(RoundTripTest, AnsiLongRecordUsesTheLongLengthForm) {
  FingerMinutiaeRecord record = SampleRecord(RecordFormat::kAnsi378);
  // With the sample's 24 bytes of areas the block length is 24 + 4 + 65000 = 65028, still within
  // 16 bits. One such view is 4 + 18 + 2 + 65028 = 65052 bytes, too few to leave the short form,
  // so the view is added twice.
  record.mutable_views()[0].areas.push_back({0x0200, std::vector<uint8_t>(65000, 0xAB)});
  (void)record.AddView(record.views()[0]);
  // The copy repeats the first view's finger and number, which Validate refuses; another finger
  // lets both views be number 0.
  record.mutable_views()[1].finger_position = 3;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(record.Encode(bytes), RecordResult::kOk);
  ASSERT_GT(bytes.size(), 65535u);
  EXPECT_EQ(bytes[8], 0);
  EXPECT_EQ(bytes[9], 0);
  uint32_t length = (bytes[10] << 24) | (bytes[11] << 16) | (bytes[12] << 8) | bytes[13];
  EXPECT_EQ(length, bytes.size());
  FingerMinutiaeRecord back(RecordFormat::kAnsi378);
  ASSERT_EQ(back.Read(bytes), RecordResult::kOk);
  EXPECT_EQ(back.Validate(), RecordResult::kOk);
  EXPECT_EQ(back.views(), record.views());
}

TEST(RoundTripTest, WriteNeedsRoomForTheWholeRecord) {
  FingerMinutiaeRecord record = SampleRecord(RecordFormat::kIso19794);
  size_t size = record.EncodedSize();
  std::vector<uint8_t> buffer(size, 0xEE);
  size_t written = 12345;
  EXPECT_EQ(record.Write(std::span(buffer.data(), size - 1), written),
            RecordResult::kBufferTooSmall);
  EXPECT_EQ(written, 12345u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(size, 0xEE)) << "nothing written on failure";
  EXPECT_EQ(record.Write(buffer, written), RecordResult::kOk);
  EXPECT_EQ(written, size);
}

// A record at the front of a larger buffer reads when its length field says
// where it ends; without that agreement the extra bytes are refused.
TEST(RoundTripTest, TrailingBytesNeedAMatchingLengthField) {
  std::vector<uint8_t> bytes = testing::SampleBytes(RecordFormat::kIso19794);
  size_t size = bytes.size();
  // The length field still says 72, which is where the structure ends, so the ten extra bytes do
  // no harm.
  bytes.resize(size + 10, 0);
  FingerMinutiaeRecord r(RecordFormat::kIso19794);
  EXPECT_EQ(r.Read(bytes), RecordResult::kOk);
  bytes[11] -= 1;  // length field one short of the structure
  EXPECT_EQ(r.Read(bytes), RecordResult::kTrailingBytes);
  // The field still says 71, but with no bytes left over Read does not need it to find the end.
  bytes.resize(size);
  EXPECT_EQ(r.Read(bytes), RecordResult::kOk) << "structure ends exactly at the end";
}

struct OverflowCase {
  const char* reason;
  RecordFormat format;
  void (*mutate)(FingerMinutiaeRecord&);
  RecordResult expected;
};

class OverflowTest : public ::testing::TestWithParam<OverflowCase> {};

// Validate is not called: the refusal has to come from Encode itself, so a caller who skips
// validation still cannot write a value cut to fit.
TEST_P(OverflowTest, WriterRefusesValuesBeyondTheirFields) {
  const OverflowCase& c = GetParam();
  FingerMinutiaeRecord record = SampleRecord(c.format);
  c.mutate(record);
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_EQ(record.Encode(bytes), c.expected) << c.reason;
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3})) << "output untouched on failure";
  // A record that cannot be written reports size 0, so callers must treat 0 as a failure.
  EXPECT_EQ(record.EncodedSize(), 0u);
}

FingerView& View(FingerMinutiaeRecord& r) { return r.mutable_views()[0]; }

// The numeric rows use the first value that no longer fits: 0x4000 for 14 bits, 4 for 2 bits, 16
// for 4 bits, 64 for 6 bits, 256 for a byte. Cut to 8 bits, 256 would become 0, a wrong but valid
// coordinate.
INSTANTIATE_TEST_SUITE_P(
    Fields, OverflowTest,
    ::testing::Values(
        OverflowCase{"x above 14 bits", RecordFormat::kIso19794,
                     [](auto& r) { View(r).minutiae[0].x = 0x4000; }, RecordResult::kFieldOverflow},
        OverflowCase{"type above 2 bits", RecordFormat::kAnsi378,
                     [](auto& r) { View(r).minutiae[0].type = 4; }, RecordResult::kFieldOverflow},
        OverflowCase{"256 minutiae in one view", RecordFormat::kAnsi378,
                     [](auto& r) { View(r).minutiae.resize(256); }, RecordResult::kFieldOverflow},
        OverflowCase{"view number above 4 bits", RecordFormat::kIso19794,
                     [](auto& r) { View(r).view_number = 16; }, RecordResult::kFieldOverflow},
        OverflowCase{"impression above 4 bits", RecordFormat::kAnsi378,
                     [](auto& r) { View(r).impression_type = 16; }, RecordResult::kFieldOverflow},
        OverflowCase{"extended block above 65535 bytes", RecordFormat::kIso19794,
                     [](auto& r) {
                       // The area's own length, 4 + 65530 = 65534, still fits 16 bits; the
                       // sample's other 24 bytes of areas bring the block to 65558, which does
                       // not.
                       View(r).areas.push_back({0x200, std::vector<uint8_t>(65530)});
                     },
                     RecordResult::kFieldOverflow},
        OverflowCase{"compact card x above 255 (must be dropped, not cut)",
                     RecordFormat::kIsoCompactCard, [](auto& r) { View(r).minutiae[0].x = 256; },
                     RecordResult::kFieldOverflow},
        OverflowCase{"compact card angle above 6 bits", RecordFormat::kIsoCompactCard,
                     [](auto& r) { View(r).minutiae[0].angle = 64; }, RecordResult::kFieldOverflow},
        OverflowCase{"card data of no view", RecordFormat::kIsoNormalCard,
                     [](auto& r) { r.mutable_views().clear(); }, RecordResult::kBadViewCount},
        OverflowCase{"030 view with 256 minutiae", RecordFormat::kAnsi030,
                     [](auto& r) { View(r).minutiae.resize(256); }, RecordResult::kFieldOverflow}));

TEST(RecordCreationTest, StandardCodesMakeRecordsOfTheirFormat) {
  for (int code = 1; code <= 5; ++code) {
    auto record = CreateRecord(code);
    ASSERT_NE(record, nullptr) << code;
    EXPECT_EQ(static_cast<int>(record->format()), code);
    EXPECT_TRUE(record->views().empty());
  }
  // An unknown code gives a null pointer, not a default format, so callers have to test the
  // result.
  for (int code : {0, 6, -1, 2002}) EXPECT_EQ(CreateRecord(code), nullptr) << code;
}

// Card data has no header to carry a resolution, so the constructor fills it in, in units per
// centimetre: 10 mm / 1000 = 0.01 mm, 10 mm / 100 = 0.1 mm.
TEST(RecordCreationTest, CardRecordsHoldOneViewAndCarryTheirUnits) {
  FingerMinutiaeRecord normal(RecordFormat::kIsoNormalCard);
  EXPECT_EQ(normal.header().x_resolution, 1000) << "0.01 mm units";
  FingerMinutiaeRecord compact(RecordFormat::kIsoCompactCard);
  EXPECT_EQ(compact.header().y_resolution, 100) << "0.1 mm units";
  EXPECT_EQ(compact.AddView({}), RecordResult::kOk);
  EXPECT_EQ(compact.AddView({}), RecordResult::kBadViewCount);
  FingerMinutiaeRecord iso(RecordFormat::kIso19794);
  // The header keeps the view count in one byte, so 255 views fit and the 256th is refused.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(iso.AddView({}), RecordResult::kOk);
  EXPECT_EQ(iso.AddView({}), RecordResult::kBadViewCount);
}

}  // namespace
}  // namespace platform::minutiae
