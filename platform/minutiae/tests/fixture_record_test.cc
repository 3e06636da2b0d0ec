// The standards' own example records: an ANSI INCITS 378-2004 record and an
// ISO/IEC 19794-2:2005 record holding the same two views.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/minutiae/finger_minutiae_record.h"
#include "platform/minutiae/tests/sample_records.h"

namespace platform::minutiae {
namespace {

using testing::ReadDataFile;

constexpr char kAnsiFile[] = "ansi378-2004-annexB2.bin";
constexpr char kIsoFile[] = "iso19794-2-2005-annexC2.bin";

// Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a function
// that returns a record. After a failed read the caller still gets the record and must check its
// sizes before indexing.
FingerMinutiaeRecord ReadAs(RecordFormat format, const char* file) {
  FingerMinutiaeRecord record(format);
  std::vector<uint8_t> bytes = ReadDataFile(file);
  EXPECT_EQ(record.Read(bytes), RecordResult::kOk) << file;
  return record;
}

TEST(FixtureRecordTest, AnsiExampleReadsAndValidates) {
  FingerMinutiaeRecord r = ReadAs(RecordFormat::kAnsi378, kAnsiFile);
  EXPECT_EQ(r.Validate(), RecordResult::kOk);
  // The header takes 26 bytes, the first view 4 + 27 * 6 + 2 = 168, and the second 4 + 22 * 6 + 2
  // + 11 = 149, which adds up to 343.
  EXPECT_EQ(r.declared_length(), 343u);
  EXPECT_EQ(r.header().cbeff_product_id, 0x00420011u);
  EXPECT_EQ(r.header().capture_equipment, 181);
  EXPECT_EQ(r.header().width, 512);
  EXPECT_EQ(r.header().x_resolution, 197);
  ASSERT_EQ(r.views().size(), 2u);
  const FingerView& v1 = r.views()[0];
  EXPECT_EQ(v1.finger_position, 7);
  EXPECT_EQ(v1.finger_quality, 90);
  ASSERT_EQ(v1.minutiae.size(), 27u);
  // The values are type, x, y, angle and quality; angle 56 is in 2-degree steps, so 112 degrees.
  EXPECT_EQ(v1.minutiae[0], (MinutiaEntry{kMinutiaRidgeEnding, 100, 14, 56, 90}));
  EXPECT_EQ(v1.minutiae[2], (MinutiaEntry{kMinutiaBifurcation, 55, 18, 11, 90}));
  EXPECT_TRUE(v1.areas.empty());
  const FingerView& v2 = r.views()[1];
  EXPECT_EQ(v2.finger_position, 2);
  EXPECT_EQ(v2.finger_quality, 70);
  EXPECT_EQ(v2.minutiae.size(), 22u);
  ASSERT_EQ(v2.areas.size(), 1u);
  // Method 1, then the triples (1, 20, 12) and (5, 7, 5). The indexes stay within the view's 22
  // minutiae, as validation requires.
  EXPECT_EQ(v2.areas[0], (ExtendedArea{kAreaRidgeCounts, {1, 1, 20, 12, 5, 7, 5}}));
}

TEST(FixtureRecordTest, IsoExampleReadsDespiteItsOffByOneLength) {
  FingerMinutiaeRecord r = ReadAs(RecordFormat::kIso19794, kIsoFile);
  EXPECT_EQ(r.Validate(), RecordResult::kOk);
  // Reading accepts this because 340 does not exceed the 341 bytes present and the views end
  // exactly at the last byte.
  EXPECT_EQ(r.declared_length(), 340u) << "the example's length field is one short";
  ASSERT_EQ(r.views().size(), 2u);
  EXPECT_EQ(r.views()[0].minutiae.size(), 27u);
  // Angle 80 in ISO steps of 360/256 is 112.5 degrees, the nearest match to the 112 of the ANSI
  // record.
  EXPECT_EQ(r.views()[0].minutiae[0], (MinutiaEntry{kMinutiaRidgeEnding, 100, 14, 80, 90}));
  EXPECT_EQ(r.views()[1].minutiae.size(), 22u);
}

// Both examples describe the same minutiae; only the angle units differ.
TEST(FixtureRecordTest, BothExamplesHoldTheSameMinutiae) {
  FingerMinutiaeRecord ansi = ReadAs(RecordFormat::kAnsi378, kAnsiFile);
  FingerMinutiaeRecord iso = ReadAs(RecordFormat::kIso19794, kIsoFile);
  ASSERT_EQ(ansi.views().size(), iso.views().size());
  for (size_t v = 0; v < ansi.views().size(); ++v) {
    const auto& a = ansi.views()[v].minutiae;
    const auto& i = iso.views()[v].minutiae;
    // Must stop the test on a mismatch, since the loop indexes both lists with one counter.
    ASSERT_EQ(a.size(), i.size());
    for (size_t k = 0; k < a.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << "view " << v << " minutia " << k);
      EXPECT_EQ(a[k].x, i[k].x);
      EXPECT_EQ(a[k].y, i[k].y);
      EXPECT_EQ(a[k].type, i[k].type);
      EXPECT_EQ(a[k].quality, i[k].quality);
      // Both angles are brought to degrees. Rounding can put them apart by about half a step of
      // each unit, 1 + 0.7 degrees, which is where the tolerance comes from.
      double diff = std::fabs(a[k].angle * 2.0 - i[k].angle * 360.0 / 256.0);
      // Angles wrap around, so 358 and 0 degrees are 2 apart, not 358.
      EXPECT_LE(std::min(diff, 360 - diff), 1.7);
    }
  }
}

// Each example has the other's identifier and version; the length field alone
// tells them apart, so reading one as the other must fail.
TEST(FixtureRecordTest, ExamplesAreRefusedAsTheOtherFormat) {
  FingerMinutiaeRecord as_iso(RecordFormat::kIso19794);
  // The ISO reader takes 4 bytes as the length, joining the ANSI length 0x0157 with the upper half
  // of the product ID: 0x01570042, far more than the bytes present.
  EXPECT_EQ(as_iso.Read(ReadDataFile(kAnsiFile)), RecordResult::kBadLength);
  FingerMinutiaeRecord as_ansi(RecordFormat::kAnsi378);
  // The ISO length begins with two zero bytes, which ANSI takes as the mark of the long form. The
  // next 4 bytes then start with 0x0154 and give a length above 22 million.
  EXPECT_EQ(as_ansi.Read(ReadDataFile(kIsoFile)), RecordResult::kBadLength);
  FingerMinutiaeRecord as_030(RecordFormat::kAnsi030);
  EXPECT_EQ(as_030.Read(ReadDataFile(kAnsiFile)), RecordResult::kBadVersion);
}

TEST(FixtureRecordTest, ReencodingReproducesTheExamples) {
  std::vector<uint8_t> ansi_bytes = ReadDataFile(kAnsiFile);
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadAs(RecordFormat::kAnsi378, kAnsiFile).Encode(out), RecordResult::kOk);
  EXPECT_EQ(out, ansi_bytes);

  std::vector<uint8_t> iso_bytes = ReadDataFile(kIsoFile);
  // The same output vector is used again, so the comparison holds only if Encode replaces its
  // earlier content.
  ASSERT_EQ(ReadAs(RecordFormat::kIso19794, kIsoFile).Encode(out), RecordResult::kOk);
  // The length field occupies bytes 8 to 11, highest byte first, so changing the last one turns
  // 0x0154 into 0x0155.
  iso_bytes[11] = 0x55;  // the writer states the true length, 341
  EXPECT_EQ(out, iso_bytes);
}

TEST(FixtureRecordTest, EveryShorterPrefixIsRefused) {
  for (auto [format, file] : {std::pair{RecordFormat::kAnsi378, kAnsiFile},
                              std::pair{RecordFormat::kIso19794, kIsoFile}}) {
    std::vector<uint8_t> bytes = ReadDataFile(file);
    // Nearly all cuts fall below the declared length and fail on that alone. The ISO example cut
    // at 340 bytes meets its declared 340, so there the missing last byte of the final area has to
    // be noticed.
    for (size_t n = 0; n < bytes.size(); ++n) {
      FingerMinutiaeRecord r(format);
      EXPECT_NE(r.Read(std::span(bytes.data(), n)), RecordResult::kOk) << file << " cut at " << n;
      // A failed read must not leave views from the part that was decoded.
      EXPECT_TRUE(r.views().empty());
    }
  }
}

}  // namespace
}  // namespace platform::minutiae
