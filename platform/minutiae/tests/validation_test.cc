// Corrupted records: each row patches bytes of a valid sample record and
// names the result that reading, or validating what was read, must give.
#include <gtest/gtest.h>

#include <utility>

#include "platform/minutiae/finger_minutiae_record.h"
#include "platform/minutiae/tests/sample_records.h"

namespace platform::minutiae {
namespace {

using Patches = std::vector<std::pair<size_t, uint8_t>>;

// Damages valid records and checks which stage refuses them: Read when the structure cannot be
// followed, Validate when a value was read but is not allowed. Tables of patches feed one shared
// check, which encodes a fresh sample, overwrites the listed offsets, reads the result and
// validates it if reading succeeded. Rows common to the ISO and ANSI 378 layouts are written once
// and moved to the ANSI offsets. Two further tests cover the length of card data and the numbering
// of views, the latter with records that are built, not patched.
struct CorruptionCase {
  const char* reason;
  RecordFormat format;
  // These hold while the sample keeps its shape: one more minutia or area moves what follows it,
  // and the rows would then patch other fields.
  Patches patches;     // offsets in the record of `format`
  RecordResult read;   // expected from Read
  RecordResult valid;  // expected from Validate when Read succeeded
};

// GoogleTest prints a parameter through this operator, so a failing row shows its reason instead
// of raw bytes. It has to stay in the namespace of CorruptionCase to be found.
std::ostream& operator<<(std::ostream& os, const CorruptionCase& c) { return os << c.reason; }

void ExpectCorruption(const CorruptionCase& c) {
  std::vector<uint8_t> bytes = testing::SampleBytes(c.format);
  for (auto [offset, value] : c.patches) {
    // Keeps a row with an offset past the sample from writing outside the vector. ASSERT leaves
    // this function alone, not the test, which is why the test does nothing after the call.
    ASSERT_LT(offset, bytes.size());
    bytes[offset] = value;
  }
  FingerMinutiaeRecord record(c.format);
  ASSERT_EQ(record.Read(bytes), c.read);
  // Rows that expect Read to fail still have to fill in a value for valid; it is not looked at.
  if (c.read == RecordResult::kOk) {
    EXPECT_EQ(record.Validate(), c.valid);
  }
}

class CorruptionTest : public ::testing::TestWithParam<CorruptionCase> {};
TEST_P(CorruptionTest, ReadOrValidateRefusesWithTheRightReason) { ExpectCorruption(GetParam()); }

// Rows written for the ISO layout; the ANSI layout is the same two bytes
// further on from offset 12 (its length is 2 bytes, then a 4-byte CBEFF ID).
std::vector<CorruptionCase> Shared20Rows() {
  // In the ISO sample the view starts at 24, its three 6-byte minutiae at 28, the length of the
  // extended block at 46 and its areas at 48. A minutia opens with a 2-bit type and a 14-bit x, so
  // 0x41 0x90 is type 1 with x = 0x190 = 400, one past the last column.
  constexpr RecordResult kOk = RecordResult::kOk;
  // The block length is 24 and leaves out its own two bytes: 23 cuts the last area short, while 25
  // runs past the record. With a minutia count of 4, bytes 46 to 51 pass for a minutia and the
  // next two, 0x01 0x00, for a block length of 256, more than is left.
  return {
      {"identifier not FMR", {}, {{0, 'X'}}, RecordResult::kBadIdentifier, kOk},
      {"version other than 20", {}, {{5, '1'}}, RecordResult::kBadVersion, kOk},
      {"image width 0", {}, {{14, 0}, {15, 0}}, kOk, RecordResult::kZeroImageSize},
      {"image height 0", {}, {{16, 0}, {17, 0}}, kOk, RecordResult::kZeroImageSize},
      {"x resolution 0 (later divided by)",
       {},
       {{18, 0}, {19, 0}},
       kOk,
       RecordResult::kZeroResolution},
      {"y resolution 0", {}, {{20, 0}, {21, 0}}, kOk, RecordResult::kZeroResolution},
      {"more views announced than present", {}, {{22, 2}}, RecordResult::kTruncated, kOk},
      {"reserved header byte set", {}, {{23, 1}}, kOk, RecordResult::kBadReservedField},
      {"finger position 11", {}, {{24, 11}}, kOk, RecordResult::kBadFingerPosition},
      {"first view of a finger numbered 1", {}, {{25, 0x10}}, kOk, RecordResult::kBadViewNumber},
      {"impression type 4 is undefined", {}, {{25, 0x04}}, kOk, RecordResult::kBadImpressionType},
      {"impression type 9 (contactless) is defined", {}, {{25, 0x09}}, kOk, kOk},
      {"finger quality 101", {}, {{26, 101}}, kOk, RecordResult::kBadFingerQuality},
      {"minutia count beyond the data", {}, {{27, 4}}, RecordResult::kTruncated, kOk},
      {"minutia type 3 is reserved", {}, {{28, 0xC0}}, kOk, RecordResult::kBadMinutiaType},
      {"minutia x equal to the width",
       {},
       {{28, 0x41}, {29, 0x90}},
       kOk,
       RecordResult::kMinutiaOutsideImage},
      {"minutia y equal to the height",
       {},
       {{30, 0x01}, {31, 0xF4}},
       kOk,
       RecordResult::kMinutiaOutsideImage},
      {"reserved bits of y set", {}, {{30, 0x40}}, kOk, RecordResult::kBadReservedField},
      {"minutia quality 101", {}, {{33, 101}}, kOk, RecordResult::kBadMinutiaQuality},
      {"extended block one byte short of its areas",
       {},
       {{47, 23}},
       RecordResult::kBadExtendedData,
       kOk},
      {"extended block longer than the record", {}, {{47, 25}}, RecordResult::kTruncated, kOk},
      {"area length below its own header", {}, {{51, 3}}, RecordResult::kBadExtendedData, kOk},
      {"area of the reserved type 0", {}, {{49, 0}}, kOk, RecordResult::kBadExtendedData},
      {"ridge-count method 3", {}, {{52, 3}}, kOk, RecordResult::kBadRidgeCounts},
      {"ridge-count index beyond the minutiae", {}, {{54, 4}}, kOk, RecordResult::kBadRidgeCounts},
      {"ridge-count index equal to the count (1-based)", {}, {{54, 3}}, kOk, kOk},
      {"core outside the image", {}, {{62, 0x90}, {61, 0x41}}, kOk, RecordResult::kBadCoreDelta},
      {"core area cut short by its delta count", {}, {{66, 1}}, kOk, RecordResult::kBadCoreDelta},
  };
}

std::vector<CorruptionCase> StandardRows() {
  std::vector<CorruptionCase> rows;
  for (RecordFormat f : {RecordFormat::kIso19794, RecordFormat::kAnsi378}) {
    for (CorruptionCase c : Shared20Rows()) {
      // The shared rows leave the format empty, so it must be set before a row is used.
      c.format = f;
      if (f == RecordFormat::kAnsi378) {
        // ISO has a 4-byte length at 8 to 11, ANSI six bytes of length and ID from 8, so the width
        // moves from 14 to 16 and the block length from 47 to 49. Patches of bytes 8 to 11 mean
        // different things in the two formats and belong in the rows below, not in the shared
        // ones.
        for (auto& p : c.patches) p.first += p.first >= 12 ? 2 : 0;
      }
      rows.push_back(c);
    }
  }
  constexpr RecordResult kOk = RecordResult::kOk;
  auto iso = RecordFormat::kIso19794;
  auto ansi = RecordFormat::kAnsi378;
  // The samples are 72 (ISO) and 74 (ANSI) bytes, so 73 and 75 are the smallest lengths past the
  // data, and 23 is one below the ISO header. Zeros in bytes 8 and 9 select the long form, and the
  // product ID 0x00420011 behind them is then taken as a length of 4325393.
  rows.insert(
      rows.end(),
      {
          {"ISO length field beyond the data", iso, {{11, 73}}, RecordResult::kBadLength, kOk},
          {"ISO length field below the header size",
           iso,
           {{11, 23}},
           RecordResult::kBadLength,
           kOk},
          {"ISO angle 255 is in range", iso, {{32, 255}}, kOk, kOk},
          {"ANSI length field beyond the data", ansi, {{9, 75}}, RecordResult::kBadLength, kOk},
          {"ANSI angle 180 beyond 2-degree steps",
           ansi,
           {{34, 180}},
           kOk,
           RecordResult::kBadMinutiaAngle},
          {"ANSI core angle 180", ansi, {{67, 180}}, kOk, RecordResult::kBadCoreDelta},
          {"ANSI long length form pointing past the data",
           ansi,
           {{8, 0}, {9, 0}},
           RecordResult::kBadLength,
           kOk},
      });
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Standard, CorruptionTest, ::testing::ValuesIn(StandardRows()));

// "030" view at 20: position, view, impression, quality, algorithm owner and
// ID, width at 28, height, resolutions at 32 and 34, count; minutiae at 37.
INSTANTIATE_TEST_SUITE_P(Ansi030, CorruptionTest,
                         ::testing::ValuesIn(std::vector<CorruptionCase>{
                             {"version 030 expected",
                              RecordFormat::kAnsi030,
                              {{4, ' '}},
                              RecordResult::kBadVersion,
                              RecordResult::kOk},
                             {"reserved header byte set",
                              RecordFormat::kAnsi030,
                              {{19, 1}},
                              RecordResult::kOk,
                              RecordResult::kBadReservedField},
                             {"impression 10 (live palm) is defined",
                              RecordFormat::kAnsi030,
                              {{22, 10}},
                              RecordResult::kOk,
                              RecordResult::kOk},
                             {"impression 9 is not defined in 030",
                              RecordFormat::kAnsi030,
                              {{22, 9}},
                              RecordResult::kOk,
                              RecordResult::kBadImpressionType},
                             {"finger quality 254 means not computed",
                              RecordFormat::kAnsi030,
                              {{23, 254}},
                              RecordResult::kOk,
                              RecordResult::kOk},
                             {"finger quality 253",
                              RecordFormat::kAnsi030,
                              {{23, 253}},
                              RecordResult::kOk,
                              RecordResult::kBadFingerQuality},
                             {"view width 0",
                              RecordFormat::kAnsi030,
                              {{28, 0}, {29, 0}},
                              RecordResult::kOk,
                              RecordResult::kZeroImageSize},
                             {"view x resolution 0",
                              RecordFormat::kAnsi030,
                              {{32, 0}, {33, 0}},
                              RecordResult::kOk,
                              RecordResult::kZeroResolution},
                             {"minutia x equal to the view width",
                              RecordFormat::kAnsi030,
                              {{37, 0x41}, {38, 0x90}},
                              RecordResult::kOk,
                              RecordResult::kMinutiaOutsideImage},
                             {"minutia angle 180",
                              RecordFormat::kAnsi030,
                              {{41, 180}},
                              RecordResult::kOk,
                              RecordResult::kBadMinutiaAngle},
                             {"minutia quality 255 means computation failed",
                              RecordFormat::kAnsi030,
                              {{42, 255}},
                              RecordResult::kOk,
                              RecordResult::kOk},
                             {"minutia quality 101",
                              RecordFormat::kAnsi030,
                              {{42, 101}},
                              RecordResult::kOk,
                              RecordResult::kBadMinutiaQuality},
                             {"length field below the header",
                              RecordFormat::kAnsi030,
                              {{11, 19}},
                              RecordResult::kBadLength,
                              RecordResult::kOk},
                         }));

// Card data starts with its first minutia at offset 0. The third compact byte joins a 2-bit type
// and a 6-bit angle: 0xCA is type 3 with the sample's angle 10 kept. In the normal form, byte 0
// has the type above the high bits of x, and byte 2 the reserved bits above y. The size stays the
// same, so Read succeeds.
INSTANTIATE_TEST_SUITE_P(Cards, CorruptionTest,
                         ::testing::ValuesIn(std::vector<CorruptionCase>{
                             {"compact minutia type 3",
                              RecordFormat::kIsoCompactCard,
                              {{2, 0xCA}},
                              RecordResult::kOk,
                              RecordResult::kBadMinutiaType},
                             {"normal minutia type 3",
                              RecordFormat::kIsoNormalCard,
                              {{0, 0xC0}},
                              RecordResult::kOk,
                              RecordResult::kBadMinutiaType},
                             {"normal reserved bits of y set",
                              RecordFormat::kIsoNormalCard,
                              {{2, 0x40}},
                              RecordResult::kOk,
                              RecordResult::kBadReservedField},
                         }));

// With no count stored, the number of minutiae is the size divided by 5 (normal) or 3 (compact),
// and a remainder is refused: 7 = 5 + 2, 8 = 2 * 3 + 2. Size 0 leaves no remainder but is refused
// too.
TEST(CardLengthTest, CardDataMustBeWholeMinutiae) {
  struct Case {
    const char* reason;
    RecordFormat format;
    size_t size;
    RecordResult expected;
  };
  const Case cases[] = {
      {"empty normal card", RecordFormat::kIsoNormalCard, 0, RecordResult::kTruncated},
      {"empty compact card", RecordFormat::kIsoCompactCard, 0, RecordResult::kTruncated},
      {"normal card cut inside a minutia", RecordFormat::kIsoNormalCard, 7,
       RecordResult::kTruncated},
      {"compact card cut inside a minutia", RecordFormat::kIsoCompactCard, 8,
       RecordResult::kTruncated},
      {"one whole normal minutia", RecordFormat::kIsoNormalCard, 5, RecordResult::kOk},
      {"15 bytes are 5 compact minutiae", RecordFormat::kIsoCompactCard, 15, RecordResult::kOk},
  };
  // The cases read the first c.size bytes of this one buffer, so it must be as long as the largest
  // size in the table. The contents do not matter, because Read leaves minutia values to Validate.
  std::vector<uint8_t> bytes(15, 0x11);
  for (const Case& c : cases) {
    FingerMinutiaeRecord r(c.format);
    EXPECT_EQ(r.Read(std::span(bytes.data(), c.size)), c.expected) << c.reason;
  }
}

// Views of one finger are numbered upward from 0; gaps are allowed.
TEST(ViewNumberingTest, ViewsOfOneFingerCountUpFromZero) {
  struct Case {
    const char* reason;
    std::vector<std::pair<uint8_t, uint8_t>> views;  // finger position, view number
    RecordResult expected;
  };
  // The rule is kept for each finger, not for neighbouring views: in the last row finger 1 goes
  // from 0 to 1 with finger 6 between. The sequence 0, 3, 2 fails at the 2, which is not above the
  // finger's last number.
  const Case cases[] = {
      {"two fingers, each view 0", {{1, 0}, {2, 0}}, RecordResult::kOk},
      {"second view of a finger with a gap", {{1, 0}, {1, 2}}, RecordResult::kOk},
      {"the same view twice", {{1, 0}, {1, 0}}, RecordResult::kBadViewNumber},
      {"first view numbered 1", {{1, 1}, {2, 0}}, RecordResult::kBadViewNumber},
      {"numbers going down", {{1, 0}, {1, 3}, {1, 2}}, RecordResult::kBadViewNumber},
      {"another finger between two views", {{1, 0}, {6, 0}, {1, 1}}, RecordResult::kOk},
  };
  // The card formats are left out because they hold a single view.
  for (RecordFormat f : {RecordFormat::kIso19794, RecordFormat::kAnsi378, RecordFormat::kAnsi030}) {
    for (const Case& c : cases) {
      FingerMinutiaeRecord r = testing::SampleRecord(f);
      // This has to be a copy, since the next line empties the list it comes from.
      FingerView model = r.views()[0];
      r.mutable_views().clear();
      for (auto [position, number] : c.views) {
        model.finger_position = position;
        model.view_number = number;
        // AddView, Encode and Read let a bad sequence through; refusing it is left to Validate on
        // the record read back.
        ASSERT_EQ(r.AddView(model), RecordResult::kOk);
      }
      std::vector<uint8_t> bytes;
      ASSERT_EQ(r.Encode(bytes), RecordResult::kOk);
      FingerMinutiaeRecord back(f);
      ASSERT_EQ(back.Read(bytes), RecordResult::kOk);
      EXPECT_EQ(back.Validate(), c.expected) << c.reason << " format " << int(f);
    }
  }
}

}  // namespace
}  // namespace platform::minutiae
