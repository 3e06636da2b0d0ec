/*
 * Checks how capture records, page defaults, gains and image sizes are worked out, on device
 * blocks built in memory. MakeBlock takes the area as x, y, width and height; the function under
 * test then changes the block or returns a value, and the test compares the outcome with fixed
 * numbers. A block holds three pages: as_read must stay as the device gave it, while current and
 * backup can take changes.
 */
#include "diag/tarnholt/capture_records.h"

#include <gtest/gtest.h>

#include "diag/tarnholt/tests/tarnholt_page.h"

namespace diag::tarnholt {
namespace {

using testing::kPreviewExposure;
using testing::MakeBlock;

// For an area 2500 wide at x = 44, the roll width is 800 x 2500 / 1600 = 1250 and its left edge is
// 44 + (2500 - 1250) / 2 = 669. The bottom edges coincide, so the top is 250 + 1500 - 750 = 1000.
TEST(TarnholtAreaRecordsTest, RollCentredOnTheAreaAndEndingAtTheBottomReference) {
  const struct {
    const char* reason;
    uint16_t w;
    CaptureRecord roll;
  } cases[] = {
      {"even width",
       2500,
       {.captureWidth = 1250,
        .captureHeight = 750,
        .captureX = 669,
        .captureY = 1000,
        .previewExposure = 0}},
      {"odd area, q truncates to 1250",
       2501,
       {.captureWidth = 1250,
        .captureHeight = 750,
        .captureX = 669,
        .captureY = 1000,
        .previewExposure = 0}},
      {"odd q is raised by one: 800 x 2498 / 1600 = 1249",
       2498,
       {.captureWidth = 1250,
        .captureHeight = 750,
        .captureX = 668,
        .captureY = 1000,
        .previewExposure = 0}},
  };
  for (const auto& c : cases) {
    DeviceInfoBlock block = MakeBlock({44, 250, c.w, 1500});
    DeriveAreaRecords(block, ConstantTable::k10);
    EXPECT_EQ(block.roll, c.roll) << c.reason;
    // The finger records take the area unchanged, so an odd width such as 2501 stays odd, while
    // the roll width is made even.
    const CaptureRecord finger = {.captureWidth = c.w,
                                  .captureHeight = 1500,
                                  .captureX = 44,
                                  .captureY = 250,
                                  .previewExposure = kPreviewExposure};
    EXPECT_EQ(block.one_finger, finger) << c.reason;
    EXPECT_EQ(block.two_fingers, finger) << c.reason;
    EXPECT_EQ(block.four_fingers, finger) << c.reason;
  }
}

// With a width of 1130, the centred start 88 + (3604 - 1130) / 2 = 1325 drops to 1320, the
// multiple of 8 below it. The bottom edge stays at the area's own: 64 + 2550 - 750 = 1864.
TEST(TarnholtAlignedRecordsTest, RecordsAlignedAndExposuresRaisedByFirmware) {
  DeviceInfoBlock old_fw = MakeBlock({88, 64, 3604, 2550}, 0, 0);
  DeriveAlignedRecords(old_fw, ConstantTable::kF);
  EXPECT_EQ(old_fw.one_finger, (CaptureRecord{.captureWidth = 1130,
                                              .captureHeight = 750,
                                              .captureX = 1320,
                                              .captureY = 1864,
                                              .previewExposure = kPreviewExposure + 4}));
  EXPECT_EQ(old_fw.roll, (CaptureRecord{.captureWidth = 1130,
                                        .captureHeight = 750,
                                        .captureX = 1320,
                                        .captureY = 1864,
                                        .previewExposure = 0}));
  EXPECT_EQ(old_fw.two_fingers, (CaptureRecord{.captureWidth = 1272,
                                               .captureHeight = 900,
                                               .captureX = 1248,
                                               .captureY = 1714,
                                               .previewExposure = kPreviewExposure + 2}));
  EXPECT_EQ(old_fw.four_fingers, (CaptureRecord{.captureWidth = 2262,
                                                .captureHeight = 1500,
                                                .captureX = 752,
                                                .captureY = 1114,
                                                .previewExposure = kPreviewExposure + 1}));

  // The larger exposure steps begin at 1.2. The 2.0 row guards the order of comparison: its minor
  // number is below 2, yet it counts as newer because the major number decides first.
  const struct {
    const char* reason;
    uint8_t major, minor;
    uint16_t one, two, four;
  } firmware[] = {
      {"1.1 is still the older kind", 1, 1, 4, 2, 1},
      {"1.0", 1, 0, 4, 2, 1},
      {"1.2 is newer", 1, 2, 14, 7, 3},
      {"2.0 is newer", 2, 0, 14, 7, 3},
  };
  for (const auto& f : firmware) {
    DeviceInfoBlock block = MakeBlock({88, 64, 3604, 2550}, f.major, f.minor);
    DeriveAlignedRecords(block, ConstantTable::kF);
    EXPECT_EQ(block.one_finger.previewExposure, kPreviewExposure + f.one) << f.reason;
    EXPECT_EQ(block.two_fingers.previewExposure, kPreviewExposure + f.two) << f.reason;
    EXPECT_EQ(block.four_fingers.previewExposure, kPreviewExposure + f.four) << f.reason;
  }
}

TEST(TarnholtAlignedRecordsTest, CnTableGivesItsOwnRecords) {
  DeviceInfoBlock block = MakeBlock({264, 172, 3258, 2304});
  DeriveAlignedRecords(block, ConstantTable::kFCn);
  // 640 x 3258 / 2304 = 905 -> 906; x = 264 + 1176 = 1440; y = 172 - 640 + 2304.
  EXPECT_EQ(block.one_finger.captureWidth, 906);
  EXPECT_EQ(block.one_finger.captureX, 1440);
  EXPECT_EQ(block.one_finger.captureY, 1836);
  // The numbers above cover one record; the alignment must hold for all four: x a multiple of 8, y
  // and width even.
  for (const CaptureRecord& record :
       {block.roll, block.one_finger, block.two_fingers, block.four_fingers}) {
    EXPECT_EQ(record.captureX % 8, 0);
    EXPECT_EQ(record.captureY % 2, 0);
    EXPECT_EQ(record.captureWidth % 2, 0);
  }
}

// One area word of 0xFFFF is enough to make the page blank, and then all four words are replaced:
// the 1, 2 and 4 here give way to the defaults too.
TEST(TarnholtBlankPageTest, DefaultsGoIntoTheCopiesWhileThePageAsReadStays) {
  const struct {
    const char* reason;
    BlankPageRules rules;
    ConstantTable table;
    std::array<uint16_t, 4> area;
    uint16_t roll, pre, sti;
    std::array<uint16_t, 4> gains;
  } cases[] = {
      {"10",
       BlankPageRules::k10D,
       ConstantTable::k10,
       {44, 250, 2500, 1500},
       81,
       78,
       49,
       {8, 8, 8, 8}},
      {"D",
       BlankPageRules::k10D,
       ConstantTable::kD,
       {580, 500, 1500, 900},
       81,
       78,
       49,
       {8, 8, 8, 8}},
      {"F, whatever its table",
       BlankPageRules::kF,
       ConstantTable::kFCn,
       {88, 64, 3604, 2550},
       270,
       270,
       270,
       {26, 18, 15, 26}},
      {"G10",
       BlankPageRules::kG10,
       ConstantTable::kG10,
       {30, 210, 2500, 1500},
       750,
       750,
       480,
       {8, 8, 8, 8}},
  };
  // The F row pairs the F rules with the kFCn table and still expects 88, 64, 3604, 2550, the area
  // used with kF above, so the rules and not the table decide it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    DeviceInfoBlock block = MakeBlock({1, 2, 0xFFFF, 4});
    ASSERT_TRUE(ApplyBlankPageDefaults(block, c.rules, c.table));
    EXPECT_EQ(PageU16(block.current, nvm::kCapAreaSptX), c.area[0]);
    EXPECT_EQ(PageU16(block.current, nvm::kCapAreaSptY), c.area[1]);
    EXPECT_EQ(PageU16(block.current, nvm::kCapAreaImgW), c.area[2]);
    EXPECT_EQ(PageU16(block.current, nvm::kCapAreaImgH), c.area[3]);
    // The backup copy gets the camera defaults but keeps the device's area.
    EXPECT_EQ(PageU16(block.backup, nvm::kCapAreaImgW), 0xFFFF);
    for (const NvmPage* page : {&block.current, &block.backup}) {
      EXPECT_EQ(PageU16(*page, nvm::kCamCtlRollExposure), c.roll);
      EXPECT_EQ(PageU16(*page, nvm::kCamCtlFPreExposure), c.pre);
      EXPECT_EQ(PageU16(*page, nvm::kCamCtlFStiExposure), c.sti);
      EXPECT_EQ(PageU16(*page, nvm::kCamCtlGainR), c.gains[0]);
      EXPECT_EQ(PageU16(*page, nvm::kCamCtlGainG1), c.gains[1]);
      EXPECT_EQ(PageU16(*page, nvm::kCamCtlGainG2), c.gains[2]);
      EXPECT_EQ(PageU16(*page, nvm::kCamCtlGainB), c.gains[3]);
      EXPECT_EQ(PageU16(*page, nvm::kBLUCtlNormalIntensity), 1000);
    }
    // A second block built from the same numbers supplies the untouched page to compare with.
    EXPECT_EQ(block.as_read, MakeBlock({1, 2, 0xFFFF, 4}).as_read);
  }
}

TEST(TarnholtBlankPageTest, AnyOfTheFourAreaWordsMarksABlankPage) {
  for (size_t offset :
       {nvm::kCapAreaSptX, nvm::kCapAreaSptY, nvm::kCapAreaImgW, nvm::kCapAreaImgH}) {
    DeviceInfoBlock block = MakeBlock({44, 250, 2500, 1500});
    EXPECT_FALSE(IsBlankPage(block));
    // Only as_read is changed, which shows that the blank check looks at the page as read and not
    // at the copies.
    SetPageU16(block.as_read, offset, 0xFFFF);
    EXPECT_TRUE(IsBlankPage(block)) << offset;
  }
  DeviceInfoBlock block = MakeBlock({44, 250, 2500, 1500});
  EXPECT_FALSE(ApplyBlankPageDefaults(block, BlankPageRules::k10D, ConstantTable::k10));
  // With nothing blank no defaults may be written, so current must still equal as_read, as
  // MakeBlock left them.
  EXPECT_EQ(block.current, block.as_read);
}

// Gains from 8 to 63 stay and the others become 8. An empty result means there is nothing to
// write, as when all four are 8 already; {9, 8, 8, 8} is within range and is still returned for
// writing.
TEST(TarnholtG10Test, GainsOutsideTheirRangeBecomeEight) {
  DeviceInfoBlock block = MakeBlock({30, 210, 2500, 1500});
  SetGains(block, {8, 8, 8, 8});
  block.as_read = block.current;
  EXPECT_FALSE(G10GainsToWrite(block).has_value());

  const struct {
    std::array<uint16_t, 4> page;
    std::array<uint16_t, 4> written;
  } cases[] = {
      {{70, 20, 7, 8}, {8, 20, 8, 8}},
      {{63, 64, 0, 0xFFFF}, {63, 8, 8, 8}},
      {{9, 8, 8, 8}, {9, 8, 8, 8}},
  };
  for (const auto& c : cases) {
    SetGains(block, c.page);
    block.as_read = block.current;
    const auto gains = G10GainsToWrite(block);
    ASSERT_TRUE(gains.has_value());
    EXPECT_EQ(*gains, c.written);
  }
}

// The records are derived before the area grows, because they must keep the ungrown 30, 210, 2500,
// 1500. Moving the start back by 6 and adding 12 to each size gives 24, 204, 2512 and 1512.
TEST(TarnholtG10Test, CaptureAreaGrowsBySixOnEverySideAfterTheRecords) {
  DeviceInfoBlock block = MakeBlock({30, 210, 2500, 1500});
  DeriveAreaRecords(block, ConstantTable::kG10);
  const DeviceInfoBlock before = block;
  GrowG10CaptureArea(block);
  EXPECT_EQ(PageU16(block.current, nvm::kCapAreaSptX), 24);
  EXPECT_EQ(PageU16(block.current, nvm::kCapAreaSptY), 204);
  EXPECT_EQ(PageU16(block.current, nvm::kCapAreaImgW), 2512);
  EXPECT_EQ(PageU16(block.current, nvm::kCapAreaImgH), 1512);
  EXPECT_EQ(block.one_finger, (CaptureRecord{.captureWidth = 2500,
                                             .captureHeight = 1500,
                                             .captureX = 30,
                                             .captureY = 210,
                                             .previewExposure = kPreviewExposure}));
  EXPECT_EQ(block.roll, before.roll);
  EXPECT_EQ(block.as_read, before.as_read);
  EXPECT_EQ(block.backup, before.backup);
}

// Widths stay within 912 to 924 and rise by 2 for a step of one in the word: 462 gives 912 and 463
// gives 914. At that rate 469 would give 926, so it is held at 924.
TEST(TarnholtG1Test, CaptureWidthFromThePageWordWithinTheWarpRange) {
  const struct {
    uint16_t word;
    int width;
  } cases[] = {{400, 912}, {469, 924}, {462, 912}, {463, 914}, {0, 912}, {0xFFFF, 924}};
  for (const auto& c : cases) EXPECT_EQ(G1CaptureWidth(c.word), c.width) << c.word;
}

// 936 by 560 is the largest size that passes; one more in either direction is refused by itself,
// and so is a width of 0.
TEST(TarnholtG1Test, ImageSizeBeyondTheSensorIsRefused) {
  EXPECT_TRUE(G1ImageSizeFits(936, 560));
  EXPECT_TRUE(G1ImageSizeFits(924, 550));
  EXPECT_FALSE(G1ImageSizeFits(0xFFFF, 0xFFFF));
  EXPECT_FALSE(G1ImageSizeFits(937, 560));
  EXPECT_FALSE(G1ImageSizeFits(936, 561));
  EXPECT_FALSE(G1ImageSizeFits(0, 550));
}

}  // namespace
}  // namespace diag::tarnholt
