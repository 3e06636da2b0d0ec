/*
 * Checks how a settings page read from a device is turned into usable capture values, model by
 * model. Most tests build a page with MakePage, wrap it in a block through ReadBlock and pass that
 * to CompleteSettingsPage with the rules and constants of one model. The completion fills the
 * block in place and returns what its caller still has to act on: the capture size and, where
 * needed, gains to write. Corrections go to the working copies, while as_read has to keep the raw
 * page. The G1 takes its own block type and function.
 */
#include "diag/tarnholt/page_completion.h"

#include <gtest/gtest.h>

#include "diag/tarnholt/capture_records.h"
#include "diag/tarnholt/tests/tarnholt_page.h"

namespace diag::tarnholt {
namespace {

using testing::kPreviewExposure;
using testing::MakePage;

DeviceInfoBlock ReadBlock(const NvmPage& page) {
  DeviceInfoBlock block;
  // Leftovers of an earlier Init must not survive the next one.
  block.current.fill(0xAB);
  // The numbers 1 to 5 and the state 7 below are markers: a test that compares roll or
  // geometry_state afterwards fails if the completion left them untouched.
  block.roll = {
      .captureWidth = 1, .captureHeight = 2, .captureX = 3, .captureY = 4, .previewExposure = 5};
  block.geometry_state = 7;
  block.as_read = page;
  return block;
}

void SetGainsOf(NvmPage& page, std::array<uint16_t, 4> gains) {
  SetPageU16(page, nvm::kCamCtlGainR, gains[0]);
  SetPageU16(page, nvm::kCamCtlGainG1, gains[1]);
  SetPageU16(page, nvm::kCamCtlGainG2, gains[2]);
  SetPageU16(page, nvm::kCamCtlGainB, gains[3]);
}

TEST(TarnholtPageCompletionTest, TenDerivesAreaRecordsFromThePageAsRead) {
  DeviceInfoBlock block = ReadBlock(MakePage({44, 250, 2500, 1500}));
  const PageCompletion done = CompleteSettingsPage(InitRules::k10, ConstantTable::k10, block);
  EXPECT_FALSE(done.blank_page);
  EXPECT_FALSE(done.gains_to_write.has_value());
  EXPECT_EQ(block.geometry_state, kGeometryValid);
  // Half the page's area, centred in x and set against the far edge in y: x = 44 + (2500 - 1250) /
  // 2 = 669 and y = 250 + 1500 - 750 = 1000. The exposure is 0 although MakePage stores 110.
  EXPECT_EQ(block.roll, (CaptureRecord{.captureWidth = 1250,
                                       .captureHeight = 750,
                                       .captureX = 669,
                                       .captureY = 1000,
                                       .previewExposure = 0}));
  EXPECT_EQ(block.current, block.as_read);
  EXPECT_EQ(block.backup, block.as_read);
  EXPECT_EQ(done.capture_width, 2500);
  EXPECT_EQ(done.capture_height, 1500);
}

// The record's y follows from the default area, 64 + 2550 - 750 = 1864. Plain centring would put x
// at 88 + (3604 - 1130) / 2 = 1325; the expected 1320 shows the alignment.
TEST(TarnholtPageCompletionTest, FBlankPageTakesItsFixedAreaAndAlignedRecords) {
  NvmPage page = MakePage({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
  DeviceInfoBlock block = ReadBlock(page);
  const PageCompletion done = CompleteSettingsPage(InitRules::kF, ConstantTable::kF, block);
  EXPECT_TRUE(done.blank_page);
  EXPECT_EQ(done.capture_width, 3604);
  EXPECT_EQ(done.capture_height, 2550);
  EXPECT_EQ(PageU16(block.current, nvm::kCapAreaSptX), 88);
  EXPECT_EQ(PageU16(block.current, nvm::kCapAreaSptY), 64);
  EXPECT_EQ(PageU16(block.as_read, nvm::kCapAreaImgW), 0xFFFF);
  // Aligned records over the defaults: the F's default preview exposure is 270.
  EXPECT_EQ(block.one_finger, (CaptureRecord{.captureWidth = 1130,
                                             .captureHeight = 750,
                                             .captureX = 1320,
                                             .captureY = 1864,
                                             .previewExposure = 274}));
}

// Major is compared before minor, so 1.0 sends its gains although its minor number is below 9.
TEST(TarnholtPageCompletionTest, FSendsItsPageGainsOnlyFromFirmware09On) {
  const struct {
    uint8_t major, minor;
    bool sends;
  } cases[] = {{0, 0, false}, {0, 8, false}, {0, 9, true}, {1, 0, true}};
  for (const auto& c : cases) {
    NvmPage page = MakePage({88, 64, 3604, 2550}, c.major, c.minor);
    SetGainsOf(page, {400, 100, 7, 0});
    DeviceInfoBlock block = ReadBlock(page);
    const PageCompletion done = CompleteSettingsPage(InitRules::kF, ConstantTable::kF, block);
    ASSERT_EQ(done.gains_to_write.has_value(), c.sends) << int(c.major) << "." << int(c.minor);
    if (c.sends) {
      // The gains come out as stored, 400 and 0 included; FGainValue does the limiting.
      EXPECT_EQ(*done.gains_to_write, (std::array<uint16_t, 4>{400, 100, 7, 0}));
    }
  }
}

TEST(TarnholtPageCompletionTest, G10GainsLimitedAndAreaGrown) {
  NvmPage page = MakePage({30, 210, 2500, 1500});
  SetGainsOf(page, {70, 20, 7, 8});
  DeviceInfoBlock block = ReadBlock(page);
  const PageCompletion done = CompleteSettingsPage(InitRules::kG10, ConstantTable::kG10, block);
  ASSERT_TRUE(done.gains_to_write.has_value());
  // A gain out of range is replaced by 8, not moved to the nearest bound: 70 is too high and
  // becomes 8 just as 7 does, while 20 and 8 pass.
  EXPECT_EQ(*done.gains_to_write, (std::array<uint16_t, 4>{8, 20, 8, 8}));
  EXPECT_EQ(PageU16(block.backup, nvm::kCamCtlGainR), 8);
  EXPECT_EQ(PageU16(block.as_read, nvm::kCamCtlGainR), 70);
  // The area grows by 6 on each side: 2500 + 2 * 6 = 2512 and 1500 + 2 * 6 = 1512, with the origin
  // moving from 30, 210 to 24, 204.
  EXPECT_EQ(done.capture_width, 2512);
  EXPECT_EQ(done.capture_height, 1512);
  EXPECT_EQ(PageU16(block.current, nvm::kCapAreaSptX), 24);
  EXPECT_EQ(PageU16(block.current, nvm::kCapAreaSptY), 204);
  // The one-finger record holds the area as it was before the growth.
  EXPECT_EQ(block.one_finger, (CaptureRecord{.captureWidth = 2500,
                                             .captureHeight = 1500,
                                             .captureX = 30,
                                             .captureY = 210,
                                             .previewExposure = kPreviewExposure}));

  SetGainsOf(page, {8, 8, 8, 8});
  block = ReadBlock(page);
  EXPECT_FALSE(
      CompleteSettingsPage(InitRules::kG10, ConstantTable::kG10, block).gains_to_write.has_value());
}

TEST(TarnholtPageCompletionTest, G1WidthFromItsPageAndFixedHeight) {
  const struct {
    uint16_t word;
    int width;
  } cases[] = {{400, 912}, {469, 924}, {465, 918}};
  for (const auto& c : cases) {
    G1DeviceInfoBlock block;
    SetPageU16(block.as_read, g1page::kImageWidth, c.word);
    const PageCompletion done = CompleteG1Page(block);
    EXPECT_EQ(done.capture_width, c.width);
    EXPECT_EQ(done.capture_height, 550);
    EXPECT_EQ(block.geometry_state, kGeometryValid);
    // The completed width replaces the page's word in current, so 400 becomes 912 there and only
    // as_read still tells what the device held.
    EXPECT_EQ(PageU16(block.current, g1page::kImageWidth), c.width);
    EXPECT_EQ(PageU16(block.backup, g1page::kImageHeight), 550);
    EXPECT_EQ(PageU16(block.as_read, g1page::kImageWidth), c.word);
  }
}

TEST(TarnholtPageCompletionTest, DRepairDateFromThePage) {
  NvmPage page{};
  page[nvm::kDeviceRepairDate] = 9;
  page[nvm::kDeviceRepairDate + 1] = 11;
  page[nvm::kDeviceRepairDate + 2] = 3;
  EXPECT_EQ(RepairingDateText(page), "2009-11-03");
  // Bytes of 254 show that the year is text set after "20", not 2000 plus the byte, which would
  // read 2254.
  page.fill(0xFE);
  EXPECT_EQ(RepairingDateText(page), "20254-254-254");
}

}  // namespace
}  // namespace diag::tarnholt
