// Template-kind detection and validation over templates of every kind.
#include "engine/records/template_kind.h"

#include <gtest/gtest.h>

#include "engine/core/compact_template.h"
#include "engine/records/standard_records.h"
#include "engine/records/template_conversion.h"
#include "engine/records/tests/test_sets.h"

namespace engine {
namespace {

using records_testing::GridSet;
using records_testing::ReadDataFile;

// Builds the input bytes for the tests: the set becomes a record, and the writer for the asked
// kind turns that into bytes whose length comes back in size. A refused write counts as a failed
// check and yields an empty vector, so the caller's own checks still run.
std::vector<uint8_t> WrittenOfKind(TemplateKind kind, const MinutiaSet& set) {
  MinutiaeRecord record;
  MinutiaSetToRecord(&record, set, 0, 0, 0, 512, 512, 500);
  int size = 0;
  auto bytes = WriteRecordTemplate(record, kind, &size, 0x5651, 9);
  // EXPECT rather than ASSERT, because a fatal assertion returns void, which a function returning
  // a vector can't do. The null case is therefore handled by hand on the next line.
  EXPECT_NE(bytes, nullptr) << static_cast<int>(kind);
  if (!bytes) return {};
  bytes->resize(size);
  return *bytes;
}

TEST(TemplateKindTest, TemplateTypesMapToKinds) {
  // The range is probed at both edges: 2001 to 2005 each have a kind, while the neighbours 2000
  // and 2006, and 0, must give kNotRecognised.
  const std::pair<int, TemplateKind> cases[] = {
      {2001, TemplateKind::kCompact},       {2002, TemplateKind::kIso19794},
      {2003, TemplateKind::kAnsi378},       {2004, TemplateKind::kIsoCompactCard},
      {2005, TemplateKind::kIsoNormalCard}, {2000, TemplateKind::kNotRecognised},
      {2006, TemplateKind::kNotRecognised}, {0, TemplateKind::kNotRecognised},
  };
  for (auto [type, kind] : cases) EXPECT_EQ(TemplateTypeToKind(type), kind) << type;
}

TEST(TemplateKindTest, DetectionNamesTheKindOfEveryTemplate) {
  MinutiaSet set = GridSet(12);
  struct Case {
    const char* reason;
    std::vector<uint8_t> bytes;
    TemplateKind expected;
  };
  // Kept in a variable because the padded and dirty rows are derived from it.
  std::vector<uint8_t> own030 = WrittenOfKind(TemplateKind::kOwn030, set);
  std::vector<uint8_t> own030_padded = own030;
  own030_padded.resize(own030.size() + 40, 0);
  std::vector<uint8_t> own030_dirty = own030_padded;
  // The dirty copy differs from the padded one only in its last byte, the 40th after the record.
  // Together the two rows show that trailing zeros are accepted and that the padding is checked to
  // its very end.
  own030_dirty.back() = 1;
  const Case cases[] = {
      {"ISO example record", ReadDataFile("iso19794-2-2005-annexC2.bin"), TemplateKind::kIso19794},
      {"ANSI example record", ReadDataFile("ansi378-2004-annexB2.bin"), TemplateKind::kAnsi378},
      {"written ISO record", WrittenOfKind(TemplateKind::kIso19794, set), TemplateKind::kIso19794},
      {"written ANSI record", WrittenOfKind(TemplateKind::kAnsi378, set), TemplateKind::kAnsi378},
      {"written library 030 record", WrittenOfKind(TemplateKind::kLibrary030, set),
       TemplateKind::kLibrary030},
      {"compact card", WrittenOfKind(TemplateKind::kIsoCompactCard, set),
       TemplateKind::kIsoCompactCard},
      {"compact template", WrittenOfKind(TemplateKind::kCompact, set), TemplateKind::kCompact},
      {"own 030 record", own030, TemplateKind::kOwn030},
      {"own 030 record followed by zeros", own030_padded, TemplateKind::kOwn030},
      {"own 030 record followed by a non-zero byte", own030_dirty, TemplateKind::kNotRecognised},
      {"text", {'h', 'e', 'l', 'l', 'o'}, TemplateKind::kNotRecognised},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectTemplateKind(c.bytes.data(), int(c.bytes.size())), c.expected) << c.reason;
    // Detection and validation must agree on each row. Where no kind fits, validation is asked
    // about kNotRecognised itself, which must give 0.
    EXPECT_EQ(ValidateTemplateKind(c.expected, c.bytes.data(), int(c.bytes.size())),
              c.expected == TemplateKind::kNotRecognised ? 0 : 1)
        << c.reason;
  }
  // Null data with a positive length, then real data with length 0: neither may be recognised.
  EXPECT_EQ(DetectTemplateKind(nullptr, 10), TemplateKind::kNotRecognised);
  EXPECT_EQ(DetectTemplateKind(own030.data(), 0), TemplateKind::kNotRecognised);
}

// Card data has no header: 15 bytes can be three normal-card minutiae or
// five compact-card ones. Detection has to guess; with the kind from the
// template type the data reads as what it is.
TEST(TemplateKindTest, CardDataReadsWithTheKindOfItsTemplateType) {
  MinutiaSet set = records_testing::SetOf({{20, 20, 10, 0}, {40, 30, 20, 1}, {60, 50, 30, 0}});
  std::vector<uint8_t> normal = WrittenOfKind(TemplateKind::kIsoNormalCard, set);
  // Three minutiae at 5 bytes each. Fatal, because the calls below pass 15 as the length and would
  // read past a shorter vector.
  ASSERT_EQ(normal.size(), 15u);
  EXPECT_EQ(ValidateTemplateKind(TemplateKind::kIsoCompactCard, normal.data(), 15), 1)
      << "also valid compact-card data";
  EXPECT_EQ(DetectTemplateKind(normal.data(), 15), TemplateKind::kIsoNormalCard);
  // 2005 maps to the normal-card kind, so the parser is told the layout and doesn't depend on
  // detection.
  auto record = ParseTemplateToRecord(normal.data(), 15, TemplateTypeToKind(2005));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kind, TemplateKind::kIsoNormalCard);
  MinutiaSet back;
  ExtractionInfo info;
  ASSERT_EQ(RecordToMinutiaSet(*record, &back, &info), 1);
  ASSERT_EQ(back.count, 3);
  for (int i = 0; i < 3; ++i) {
    // A difference of 1 is allowed in each coordinate; angle and type aren't compared here.
    EXPECT_NEAR(back.x[i], set.x[i], 1) << i;
    EXPECT_NEAR(back.y[i], set.y[i], 1) << i;
  }

  // Five compact-card minutiae (x, y, type << 6 | angle) that also satisfy
  // every normal-card rule: detection takes them for a normal card.
  const std::vector<uint8_t> compact = {10,   20, 0x05, 30,   40, 0x4A, 50,  60,
                                        0x8F, 70, 20,   0x41, 30, 90,   0x60};
  EXPECT_EQ(DetectTemplateKind(compact.data(), 15), TemplateKind::kIsoNormalCard);
  // The bytes that detection has just called a normal card must read as five 3-byte minutiae once
  // type 2004 names the kind.
  record = ParseTemplateToRecord(compact.data(), 15, TemplateTypeToKind(2004));
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->views[0].minutiaCount(), 5);
  EXPECT_FLOAT_EQ(record->views[0].minutiae[1].x, 30);
  // The second minutia is 30, 40, 0x4A. Its last byte holds type 1 in the top two bits and angle
  // 10 in the low six; 10 steps of 360/64 are 56.25 degrees.
  EXPECT_FLOAT_EQ(record->views[0].minutiae[1].angle, 10 * 360.0f / 64);
  // The third minutia ends in 0x8F, binary 10 001111: type 2, angle step 15.
  EXPECT_EQ(record->views[0].minutiae[2].type, 2);
}

TEST(TemplateKindTest, ValidationRefusesOtherKindsAndCorruptBytes) {
  MinutiaSet set = GridSet(8);
  std::vector<uint8_t> iso = WrittenOfKind(TemplateKind::kIso19794, set);
  std::vector<uint8_t> compact = WrittenOfKind(TemplateKind::kCompact, set);
  struct Case {
    const char* reason;
    TemplateKind kind;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> zero_res = iso;
  // Only these two bytes change, so a refusal of this row hangs on them and not on the length or
  // the minutiae.
  zero_res[18] = zero_res[19] = 0;
  std::vector<uint8_t> bad_type = compact;
  bad_type[0] = 0x10;
  const Case cases[] = {
      {"ISO record as ANSI", TemplateKind::kAnsi378, iso},
      {"ISO record as compact template", TemplateKind::kCompact, iso},
      {"ISO record with resolution 0", TemplateKind::kIso19794, zero_res},
      {"ISO record cut short", TemplateKind::kIso19794, {iso.begin(), iso.end() - 1}},
      {"compact template as ISO", TemplateKind::kIso19794, compact},
      {"compact template with a broken header", TemplateKind::kCompact, bad_type},
      {"any bytes as kind 0", TemplateKind::kNotRecognised, iso},
      {"any bytes as kind 8", static_cast<TemplateKind>(8), iso},
  };
  // Some rows hold intact bytes under the wrong kind, others damaged bytes under the right one;
  // both must give 0. The last two rows use kind values that no template can have, which must be
  // refused whatever the bytes are.
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateTemplateKind(c.kind, c.bytes.data(), int(c.bytes.size())), 0) << c.reason;
  }
}

}  // namespace
}  // namespace engine
