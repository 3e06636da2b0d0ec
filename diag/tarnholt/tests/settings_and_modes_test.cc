/*
 * Checks the settings page as a byte array with fixed offsets, and the table from capture mode
 * names to mode pairs. Parameters travel between page and group by name through ExportTo and
 * ImportFrom; StampChange then marks the page as written and records the date and count of the
 * change, and SameCaptureSettings compares a page read back with the one written. FactoryPage
 * supplies the starting bytes for the page tests. The two byte orders matter throughout: the
 * 16-bit capture values are stored low byte first, the firmware version and repair date high byte
 * first.
 */
#include <gtest/gtest.h>

#include "diag/common/is_param_group.h"
#include "diag/tarnholt/tarnholt_capture_modes.h"
#include "diag/tarnholt/tarnholt_settings_page.h"

namespace diag::tarnholt {
namespace {

TarnholtSettingsPage FactoryPage() {
  TarnholtSettingsPage page;
  page.bytes().fill(0);
  page.bytes()[512] = 0xFF;
  page.bytes()[288] = 24;    // x = 24
  page.bytes()[290] = 16;    // y = 16
  page.bytes()[292] = 0x40;  // width = 1600
  page.bytes()[293] = 0x06;
  page.bytes()[322] = 200;   // preview exposure
  page.bytes()[324] = 0x90;  // still exposure 400
  page.bytes()[325] = 0x01;
  // Bytes 1, 2, 3, 4 in rising order make the byte order visible: the export must read them as
  // 0x01020304.
  for (int k = 0; k < 4; ++k) page.bytes()[272 + k] = static_cast<unsigned char>(k + 1);
  return page;
}

TEST(TarnholtSettingsPageTest, ExportSetsOnlyTheParametersTheGroupHolds) {
  const TarnholtSettingsPage page = FactoryPage();
  CISParamGroup group;
  group.AddWithValue<unsigned short>("CAP_POS_X", 0);
  group.AddWithValue<unsigned short>("CAP_WIDTH", 0);
  group.AddWithValue<unsigned short>("CAP_STILL_EXP", 0);
  group.AddWithValue<unsigned int>("Device_FW_Ver", 0);
  group.AddWithValue<int>("CAP_POS_Y", -1);  // another type: left alone
  page.ExportTo(group);
  EXPECT_EQ(group.Find<unsigned short>("CAP_POS_X")->Value<unsigned short>(), 24);
  EXPECT_EQ(group.Find<unsigned short>("CAP_WIDTH")->Value<unsigned short>(), 1600);
  EXPECT_EQ(group.Find<unsigned short>("CAP_STILL_EXP")->Value<unsigned short>(), 400);
  EXPECT_EQ(group.Find<unsigned int>("Device_FW_Ver")->Value<unsigned int>(), 0x01020304u)
      << "big-endian";
  EXPECT_EQ(group.Find<int>("CAP_POS_Y")->Value<int>(), -1);
  // The count is still the five added above, so the export creates no parameters of its own.
  EXPECT_EQ(group.Count(), 5);
}

TEST(TarnholtSettingsPageTest, ChangeRecordText) {
  TarnholtSettingsPage page = FactoryPage();
  EXPECT_EQ(page.ChangeDate(), std::nullopt) << "0xFF: never changed";
  page.bytes()[512] = 24;
  page.bytes()[513] = 3;
  page.bytes()[514] = 7;
  page.bytes()[515] = 2;
  // The year byte counts from 2000, month and day are padded to two digits, and the number in
  // brackets is the change count at 515.
  EXPECT_EQ(page.ChangeDate(), "2024-03-07 (2)");
}

TEST(TarnholtSettingsPageTest, ImportAndStampChange) {
  struct Case {
    unsigned char count_before;
    unsigned char count_after;
    // A count of 0xFF stands for no change so far, so the first stamp gives 1; plainly adding one
    // to the byte would wrap to 0.
    const char* why;
  } cases[] = {{0xFF, 1, "first change"}, {9, 10, "one more"}, {254, 255, "254 becomes 255"}};
  for (const Case& c : cases) {
    TarnholtSettingsPage page = FactoryPage();
    page.bytes()[515] = c.count_before;
    CISParamGroup group;
    group.AddWithValue<unsigned short>("CAP_POS_Y", 0x1234);
    group.AddWithValue<unsigned int>("Device_Repair_Date", 0x20250102);
    page.ImportFrom(group);
    page.StampChange(UtcDate{2026, 12, 14});
    EXPECT_EQ(page.Get16(290), 0x1234) << c.why;
    // The date 0x20250102 is stored as the bytes 20 25 01 02 in hexadecimal, while the position
    // just above goes through the low-byte-first Get16.
    EXPECT_EQ(page.bytes()[268], 0x20) << "big-endian, most significant first";
    EXPECT_EQ(page.bytes()[271], 0x02);
    EXPECT_EQ(page.bytes()[512], 26);
    EXPECT_EQ(page.bytes()[513], 12);
    EXPECT_EQ(page.bytes()[514], 14);
    EXPECT_EQ(page.bytes()[515], c.count_after) << c.why;
    EXPECT_EQ(page.bytes()[1], 1);
  }
  // Without a date the record stays as read; the written mark is still set.
  TarnholtSettingsPage page = FactoryPage();
  page.StampChange(std::nullopt);
  EXPECT_EQ(page.bytes()[512], 0xFF);
  EXPECT_EQ(page.bytes()[515], 0);
  EXPECT_EQ(page.bytes()[1], 1);
}

TEST(TarnholtSettingsPageTest, ReadBackComparesPositionAndTwoExposures) {
  const TarnholtSettingsPage written = FactoryPage();
  struct Case {
    size_t offset;
    bool same;
  } cases[] = {{288, false}, {290, false}, {324, false}, {322, false}, {292, true} /* width */,
               {320, true} /* roll exposure */};
  for (const Case& c : cases) {
    TarnholtSettingsPage read = written;
    // Flipping one bit of one field at a time shows which fields count. Pages that differ in width
    // or roll exposure still compare as the same, so this is narrower than equality of the pages.
    read.bytes()[c.offset] ^= 1;
    EXPECT_EQ(written.SameCaptureSettings(read), c.same) << c.offset;
  }
}

TEST(TarnholtCaptureModesTest, NamesMapToModePairsExactly) {
  struct Case {
    const char* name;
    std::optional<CaptureMode> mode;
  } cases[] = {
      {"PREVIEW", CaptureMode{0, 0}},
      {"PREVIEW_ONE_FINGER", CaptureMode{0, 1}},
      {"PREVIEW_FOUR_FINGER", CaptureMode{3, 5}},
      {"PREVIEW_EX", CaptureMode{3, 5}},
      {"PREVIEW_TWO_FINGER", CaptureMode{3, 2}},
      {"PREVIEW_PALM", CaptureMode{3, 8}},
      {"STILL", CaptureMode{1, 0}},
      {"ROLL", CaptureMode{2, 0}},
      {"ASET", CaptureMode{4, 0}},
      {"ASET_PREV", CaptureMode{5, 0}},
      {"ASET_PREV_ROI", CaptureMode{6, 0}},
      {"ROLL_EX", CaptureMode{7, 0}},
      {"roll", std::nullopt},
      {"preview", std::nullopt},
      {"", std::nullopt},
      {"ROLL ", std::nullopt},
  };
  // Matching is exact in case and length, and an unknown or empty name gives nullopt, which must
  // stay distinct from PREVIEW's pair 0, 0. Two names share the pair 3, 5, so a pair cannot always
  // be turned back into one name.
  for (const Case& c : cases) EXPECT_EQ(CaptureModeNamed(c.name), c.mode) << c.name;
}

}  // namespace
}  // namespace diag::tarnholt
