// Turning ISO and ANSI record templates by 180 degrees in place.
#include "engine/records/standard_rotation.h"

#include <gtest/gtest.h>

#include "engine/records/standard_records.h"
#include "engine/records/template_kind.h"
#include "engine/records/tests/test_sets.h"

namespace engine {
namespace {

using records_testing::SetOf;

// Builds an ISO or ANSI record of two minutiae, has RotateStandardTemplate turn its bytes in
// place, and reads the result back; damaged records must come back unchanged. Record copies its
// source because the ISO writer works on a set it may alter. The two sets passed to the rotation
// are filled or left as it likes, since the tests look just at the bytes and the return value.
std::vector<uint8_t> Record(bool iso, const MinutiaSet& source) {
  MinutiaSet set = source;
  std::vector<uint8_t> out(256);
  int written = 0;
  if (iso) {
    WriteIsoTemplate(ExtractorContext{}, &set, 0x21, out.data(), &written, 256, 400, 400, 500);
  } else {
    WriteAnsiTemplate(set, 0x21, 0, 0, out.data(), &written, 256, 400, 400, 4, 1, 70);
  }
  out.resize(written);
  return out;
}

TEST(StandardRotationTest, TurnsMinutiaeWithinTheirFrameAndKeepsTheHeader) {
  MinutiaSet set = SetOf({{100, 120, 30, 0}, {200, 220, 300, 1}});
  for (bool iso : {true, false}) {
    SCOPED_TRACE(iso ? "ISO" : "ANSI");
    std::vector<uint8_t> bytes = Record(iso, set);
    MinutiaSet probe, gallery;
    ASSERT_EQ(RotateStandardTemplate(ExtractorContext{}, &probe, &gallery, bytes.data(),
                                     int(bytes.size())),
              1);
    const TemplateKind kind = iso ? TemplateKind::kIso19794 : TemplateKind::kAnsi378;
    ASSERT_EQ(ValidateTemplateKind(kind, bytes.data(), int(bytes.size())), 1);
    StandardRecordHeader h;
    ASSERT_EQ(iso ? ReadIsoHeader(bytes.data(), int(bytes.size()), &h)
                  : ReadAnsiHeader(bytes.data(), int(bytes.size()), &h),
              1);
    // The image size, finger position and quality must survive the turn. The last two are checked
    // for ANSI, where Record sets them to 4 and 70.
    EXPECT_EQ(h.width, 400);
    EXPECT_EQ(h.minutiae.size(), 2u);
    if (!iso) {
      EXPECT_EQ(h.fingerPosition, 4);
      EXPECT_EQ(h.fingerQuality, 70);
    }
    MinutiaSet turned;
    ExtractionInfo info;
    ASSERT_EQ(iso ? ParseIsoTemplate(&turned, &info, bytes.data(), int(bytes.size()))
                  : ParseAnsiTemplate(bytes.data(), int(bytes.size()), &turned, &info),
              1);
    EXPECT_EQ(info.keyByte, 0x21);
    ASSERT_EQ(turned.count, 2);
    // The former second minutia now comes first (sorted by y) and points the other way.
    EXPECT_NEAR(turned.angle[0], 120, 2);
    EXPECT_NEAR(turned.angle[1], 210, 2);
    // The reader moves positions into its own frame, so differences are compared. The turn negates
    // both distances and the sort swaps the two minutiae, so they are +100 again.
    EXPECT_EQ(turned.x[1] - turned.x[0], 100);
    EXPECT_EQ(turned.y[1] - turned.y[0], 100);
  }
}

TEST(StandardRotationTest, DamagedRecordsAreRefusedAndLeftAlone) {
  struct Case {
    const char* reason;
    bool iso;
    size_t offset;
    uint8_t value;
  };
  // Each row spoils one field. Byte 19 is the low half of 197, whose high half is already 0, so
  // the resolution becomes 0. 0xC1 sets both type bits, while x becomes 0x164 = 356 and stays
  // inside the 400-pixel image. ANSI angle steps end at 179, so 180 is one too many.
  const Case cases[] = {
      {"ISO resolution 0", true, 19, 0},        {"ISO finger position 11", true, 24, 11},
      {"ANSI minutia type 3", false, 30, 0xC1}, {"ANSI angle 180", false, 34, 180},
      {"not a record", true, 0, 'X'},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Record(c.iso, SetOf({{100, 120, 30, 0}, {200, 220, 300, 1}}));
    bytes[c.offset] = c.value;
    // Taken after the damage, so that the comparison shows whether the refused call wrote
    // anything.
    const std::vector<uint8_t> before = bytes;
    MinutiaSet probe, gallery;
    EXPECT_EQ(RotateStandardTemplate(ExtractorContext{}, &probe, &gallery, bytes.data(),
                                     int(bytes.size())),
              0)
        << c.reason;
    EXPECT_EQ(bytes, before) << c.reason;
  }
  MinutiaSet probe, gallery;
  EXPECT_EQ(RotateStandardTemplate(ExtractorContext{}, &probe, &gallery, nullptr, 50), 0);
}

}  // namespace
}  // namespace engine
