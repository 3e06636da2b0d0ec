/*
 * Checks the capture window computed for a model, a mode and a device page, both as eight packet
 * words and as the matching ROI. Each table row passes through BlockFor, which fills a device
 * block from a page area and derives its records, then through ComputeCaptureWindow and
 * CaptureWindowPacket. A row's rules select the record derivation as well as the window
 * computation, so the two steps stay consistent. Two further tests cover modes that give an error
 * code instead of a window, and the widening of a negative coordinate.
 */
#include "diag/tarnholt/capture_window.h"

#include <gtest/gtest.h>

#include "diag/tarnholt/capture_records.h"
#include "diag/tarnholt/tests/tarnholt_page.h"

namespace diag::tarnholt {
namespace {

using testing::kPreviewExposure;
using testing::kRollExposure;
using testing::kStillExposure;
using testing::MakeBlock;
using testing::PageArea;

// Decides whether BlockFor marks the block's geometry as valid. The records are derived either
// way, so a kWithout row shows that the state alone, not empty records, sends the computation to
// the constant table.
enum class Geometry { kWith, kWithout };

struct WindowCase {
  const char* reason;
  WindowRules rules;
  ConstantTable table;
  PageArea area;
  // Passed to MakeBlock, where the pair picks the sensor's orientation for F and G10. F rows use
  // 0, 0 for a turned picture and 1, 2 for an upright one; G10 rows use 0, 9 for upright and 1, 0
  // for mirrored, so a higher version does not mean the same thing on both models.
  uint8_t ver_major, ver_minor;
  Geometry geometry;
  int mode;
  // Matters for F previews with valid geometry: 1, 2 and 9 select the one-, two- and four-finger
  // records, and 0 the whole capture area. Without geometry, sub-mode 1 still gives the plain
  // preview window.
  int sub_mode;
  // Signed although the packet words are unsigned, so that a negative coordinate such as the
  // mirrored G10's x of -24 can be written as it is.
  std::array<int32_t, 8> packet;  // command, y, x, width, height, parameter, exposure, flags
  // Position relative to the capture area, not the sensor. It goes negative when the window starts
  // outside that area, as for the whole-sensor ASET rows.
  RoiRect roi;
};

// The block a model holds after Init: records from its rule, state as asked.
DeviceInfoBlock BlockFor(const WindowCase& c) {
  DeviceInfoBlock block = MakeBlock(c.area, c.ver_major, c.ver_minor);
  // Must follow the same rules value that the test hands to ComputeCaptureWindow. F has its own
  // derivation; the other rules share the area-based one.
  if (c.rules == WindowRules::kF) {
    DeriveAlignedRecords(block, c.table);
  } else {
    DeriveAreaRecords(block, c.table);
  }
  block.geometry_state = c.geometry == Geometry::kWith ? kGeometryValid : 0;
  return block;
}

// Order is x, y, width, height. With geometry the packet x is 16 + 44 = 60, and the row is counted
// from the sensor's other end: 54 + 1920 - 250 - 1500 = 224.
constexpr PageArea k10Area = {44, 250, 2500, 1500};
// H below the D's bottom reference, so its roll row differs from the 10's.
constexpr PageArea kDArea = {580, 500, 1500, 880};
// The F adds 32 to both coordinates. Upright, the still window starts at x 88 + 32 = 120 and y 64
// + 32 = 96; on old firmware the row is turned within 2656 sensor rows, 32 + 2656 - 64 - 2550 =
// 74, while x stays 120.
constexpr PageArea kFArea = {88, 64, 3604, 2550};
// Upright gives x 16 + 100 = 116 and y 54 + 300 = 354. Mirrored turns both axes: x = 16 + 2560 -
// 100 - 2500 = -24 and y = 54 + 1920 - 300 - 1500 = 174, so the window may begin left of column 0.
constexpr PageArea kG10Area = {100, 300, 2500, 1500};
// Short name to keep the rows readable. Preview packets carry it in their last word; still and
// roll packets carry 0 there.
constexpr int32_t P = kPreviewFlags;

// In turned windows the ROI row is the distance between the ends of the area and the window. For
// the 10, the area ends at packet row 224 + 1500 = 1724 and the roll at 224 + 750 = 974, so the
// ROI row is 750. ROLL_EX keeps the packet row and adds 50 rows, which moves its ROI row to 700.
// Upright windows subtract the starts instead: the F roll on new firmware has 1896 - 96 = 1800.
const WindowCase kCases[] = {
    {"10 preview over the capture area, turned to sensor rows",
     WindowRules::k10,
     ConstantTable::k10,
     k10Area,
     0,
     0,
     Geometry::kWith,
     kModePreview,
     0,
     {17, 224, 60, 2500, 1500, 8, kPreviewExposure, P},
     {0, 0, 2500, 1500}},
    {"10 still over the capture area",
     WindowRules::k10,
     ConstantTable::k10,
     k10Area,
     0,
     0,
     Geometry::kWith,
     kModeStill,
     0,
     {16, 224, 60, 2500, 1500, 8, kStillExposure, 0},
     {0, 0, 2500, 1500}},
    {"10 roll from _roll (1250, 750, 669, 1000)",
     WindowRules::k10,
     ConstantTable::k10,
     k10Area,
     0,
     0,
     Geometry::kWith,
     kModeRoll,
     0,
     {18, 224, 685, 1250, 750, 8, kRollExposure, 0},
     {625, 750, 1250, 750}},
    {"10 roll 50 rows taller, row from the record",
     WindowRules::k10,
     ConstantTable::k10,
     k10Area,
     0,
     0,
     Geometry::kWith,
     kModeRollEx,
     0,
     {18, 224, 685, 1250, 800, 8, kRollExposure, 0},
     {625, 700, 1250, 800}},
    {"10 ASET: the whole sensor at the still exposure",
     WindowRules::k10,
     ConstantTable::k10,
     k10Area,
     0,
     0,
     Geometry::kWith,
     kModeAset,
     0,
     {16, 54, 16, 2560, 1920, 8, kStillExposure, 0},
     {-16, -250, 2560, 1920}},
    {"10 ASET_PREV: the whole sensor, a preview",
     WindowRules::k10,
     ConstantTable::k10,
     k10Area,
     0,
     0,
     Geometry::kWith,
     kModeAsetPrev,
     0,
     {17, 54, 16, 2560, 1920, 8, kPreviewExposure, P},
     {-16, -250, 2560, 1920}},
    {"10 preview without geometry: constants 10 to 15",
     WindowRules::k10,
     ConstantTable::k10,
     k10Area,
     0,
     0,
     Geometry::kWithout,
     kModePreview,
     0,
     {17, 250, 44, 2500, 1500, 8, 105, P},
     {0, 0, 2500, 1500}},
    {"10 still without geometry: constants 4 to 9",
     WindowRules::k10,
     ConstantTable::k10,
     k10Area,
     0,
     0,
     Geometry::kWithout,
     kModeStill,
     0,
     {16, 250, 44, 2500, 1500, 8, 70, 0},
     {0, 0, 2500, 1500}},
    {"10 roll without geometry: constants 16 to 21",
     WindowRules::k10,
     ConstantTable::k10,
     k10Area,
     0,
     0,
     Geometry::kWithout,
     kModeRoll,
     0,
     {18, 1000, 658, 1280, 750, 8, 110, 0},
     {606, 0, 1280, 750}},
    {"10 ROLL_EX without geometry: constant 19 + 50",
     WindowRules::k10,
     ConstantTable::k10,
     k10Area,
     0,
     0,
     Geometry::kWithout,
     kModeRollEx,
     0,
     {18, 1000, 658, 1280, 800, 8, 110, 0},
     {606, -50, 1280, 800}},
    {"10 ASET without geometry still takes the page's exposure",
     WindowRules::k10,
     ConstantTable::k10,
     k10Area,
     0,
     0,
     Geometry::kWithout,
     kModeAset,
     0,
     {16, 54, 16, 2560, 1920, 8, kStillExposure, 0},
     {-32, -224, 2560, 1920}},

    {"D roll ends at the capture area's edge",
     WindowRules::kD,
     ConstantTable::kD,
     kDArea,
     0,
     0,
     Geometry::kWith,
     kModeRoll,
     0,
     {18, 594, 679, 1334, 750, 8, kRollExposure, 0},
     {83, 130, 1334, 750}},
    {"D ROLL_EX, the same row, 50 rows taller",
     WindowRules::kD,
     ConstantTable::kD,
     kDArea,
     0,
     0,
     Geometry::kWith,
     kModeRollEx,
     0,
     {18, 594, 679, 1334, 800, 8, kRollExposure, 0},
     {83, 80, 1334, 800}},
    {"D still as the 10",
     WindowRules::kD,
     ConstantTable::kD,
     kDArea,
     0,
     0,
     Geometry::kWith,
     kModeStill,
     0,
     {16, 594, 596, 1500, 880, 8, kStillExposure, 0},
     {0, 0, 1500, 880}},

    {"F old firmware, one-finger preview from its record",
     WindowRules::kF,
     ConstantTable::kF,
     kFArea,
     0,
     0,
     Geometry::kWith,
     kModePreview,
     1,
     {17, 74, 1352, 1130, 750, 8, kPreviewExposure + 4, P},
     {1238, 1800, 1130, 750}},
    {"F old firmware, two-finger preview",
     WindowRules::kF,
     ConstantTable::kF,
     kFArea,
     0,
     0,
     Geometry::kWith,
     kModePreview,
     2,
     {17, 74, 1280, 1272, 900, 8, kPreviewExposure + 2, P},
     {1168, 1650, 1272, 900}},
    {"F old firmware, sub-mode 9 takes the four-finger record",
     WindowRules::kF,
     ConstantTable::kF,
     kFArea,
     0,
     0,
     Geometry::kWith,
     kModePreview,
     9,
     {17, 74, 784, 2262, 1500, 8, kPreviewExposure + 1, P},
     {674, 1050, 2262, 1500}},
    {"F old firmware, plain preview over the capture area",
     WindowRules::kF,
     ConstantTable::kF,
     kFArea,
     0,
     0,
     Geometry::kWith,
     kModePreview,
     0,
     {17, 74, 120, 3604, 2550, 8, kPreviewExposure, P},
     {-4, 0, 3604, 2550}},
    {"F old firmware, still",
     WindowRules::kF,
     ConstantTable::kF,
     kFArea,
     0,
     0,
     Geometry::kWith,
     kModeStill,
     0,
     {16, 74, 120, 3604, 2550, 8, kStillExposure, 0},
     {-4, 0, 3604, 2550}},
    {"F old firmware, ROLL_EX ends at the area's edge",
     WindowRules::kF,
     ConstantTable::kF,
     kFArea,
     0,
     0,
     Geometry::kWith,
     kModeRollEx,
     0,
     {18, 74, 1352, 1130, 800, 8, kRollExposure, 0},
     {1238, 1750, 1130, 800}},
    {"F new firmware, two-finger preview upright, ROI from the origin",
     WindowRules::kF,
     ConstantTable::kF,
     kFArea,
     1,
     2,
     Geometry::kWith,
     kModePreview,
     2,
     {17, 1746, 1280, 1272, 900, 8, kPreviewExposure + 7, P},
     {1160, 1650, 1272, 900}},
    {"F new firmware, still upright",
     WindowRules::kF,
     ConstantTable::kF,
     kFArea,
     1,
     2,
     Geometry::kWith,
     kModeStill,
     0,
     {16, 96, 120, 3604, 2550, 8, kStillExposure, 0},
     {0, 0, 3604, 2550}},
    {"F new firmware, roll upright",
     WindowRules::kF,
     ConstantTable::kF,
     kFArea,
     1,
     2,
     Geometry::kWith,
     kModeRoll,
     0,
     {18, 1896, 1352, 1130, 750, 8, kRollExposure, 0},
     {1232, 1800, 1130, 750}},
    {"F new firmware, ROLL_EX turned in both orientations",
     WindowRules::kF,
     ConstantTable::kF,
     kFArea,
     1,
     2,
     Geometry::kWith,
     kModeRollEx,
     0,
     {18, 74, 1352, 1130, 800, 8, kRollExposure, 0},
     {1232, -22, 1130, 800}},
    {"F without geometry: the 10's windows with F's constants",
     WindowRules::kF,
     ConstantTable::kF,
     kFArea,
     0,
     0,
     Geometry::kWithout,
     kModePreview,
     1,
     {17, 64, 88, 3620, 2550, 8, 180, P},
     {0, 0, 3620, 2550}},
    {"F CN table without geometry",
     WindowRules::kF,
     ConstantTable::kFCn,
     kFArea,
     0,
     0,
     Geometry::kWithout,
     kModeRoll,
     0,
     {18, 1864, 1288, 1200, 640, 8, 174, 0},
     {1024, 1692, 1200, 640}},

    {"G10 mirrored: preview over the standard area",
     WindowRules::kG10,
     ConstantTable::kG10,
     kG10Area,
     1,
     0,
     Geometry::kWith,
     kModePreview,
     0,
     {17, 174, -24, 2500, 1500, 8, kPreviewExposure, P},
     {0, 0, 2500, 1500}},
    {"G10 upright (0, 9): still over the standard area",
     WindowRules::kG10,
     ConstantTable::kG10,
     kG10Area,
     0,
     9,
     Geometry::kWith,
     kModeStill,
     0,
     {16, 354, 116, 2500, 1500, 8, kStillExposure, 0},
     {0, 0, 2500, 1500}},
    {"G10 mirrored: roll row at the area's edge",
     WindowRules::kG10,
     ConstantTable::kG10,
     kG10Area,
     1,
     0,
     Geometry::kWith,
     kModeRoll,
     0,
     {18, 174, 741, 1250, 750, 8, kRollExposure, 0},
     {485, 750, 1250, 750}},
    {"G10 ROLL_EX from the record, 50 rows taller",
     WindowRules::kG10,
     ConstantTable::kG10,
     kG10Area,
     1,
     0,
     Geometry::kWith,
     kModeRollEx,
     0,
     {18, 174, 741, 1250, 800, 8, kRollExposure, 0},
     {485, 700, 1250, 800}},
    {"G10 without geometry: constants 4 to 7 and 15",
     WindowRules::kG10,
     ConstantTable::kG10,
     kG10Area,
     1,
     0,
     Geometry::kWithout,
     kModePreview,
     0,
     {17, 210, 30, 2500, 1500, 8, 142, P},
     {0, 0, 2500, 1500}},
    {"G10 without geometry: still at constant 9",
     WindowRules::kG10,
     ConstantTable::kG10,
     kG10Area,
     1,
     0,
     Geometry::kWithout,
     kModeStill,
     0,
     {16, 210, 30, 2500, 1500, 8, 90, 0},
     {0, 0, 2500, 1500}},
};

// Runs every row of kCases against a freshly built block, so no row depends on the state an
// earlier one left behind.
TEST(TarnholtCaptureWindowTest, WindowPacketAndRoiPerModelAndMode) {
  for (const WindowCase& c : kCases) {
    SCOPED_TRACE(c.reason);
    const CaptureWindowResult result =
        ComputeCaptureWindow(c.rules, c.table, BlockFor(c), c.mode, c.sub_mode);
    // The window is compared only after success. A failure here leaves the whole test, so the
    // remaining rows are not run.
    ASSERT_EQ(result.result, 0);
    const std::array<uint32_t, 8> packet = CaptureWindowPacket(result.window);
    for (size_t i = 0; i < packet.size(); ++i) {
      // Casting back to signed lets a word of 0xFFFFFFE8 match the -24 in the table.
      EXPECT_EQ(static_cast<int32_t>(packet[i]), c.packet[i]) << "word " << i;
    }
    EXPECT_EQ(result.window.roi, c.roi);
    // Subsampling follows the command word rather than the mode: preview commands expect 2, still
    // and roll commands 1. This also covers ASET_PREV, which is sent as a preview.
    EXPECT_EQ(result.window.subsample, c.packet[0] == kWindowPreview ? 2 : 1);
  }
}

TEST(TarnholtCaptureWindowTest, ModesWithoutWindowAreRefusedByEveryModel) {
  // ComputeCaptureWindow takes rules and table separately, so each model is listed with its own
  // table.
  const struct {
    WindowRules rules;
    ConstantTable table;
  } models[] = {{WindowRules::k10, ConstantTable::k10},
                {WindowRules::kD, ConstantTable::kD},
                {WindowRules::kF, ConstantTable::kF},
                {WindowRules::kG10, ConstantTable::kG10}};
  // kModeAsetPrevRoi has its own code, -793. The other refused modes, including the out-of-range
  // values 8, -1 and 255, share -800.
  const struct {
    int mode;
    int result;
  } modes[] = {
      {kModePreviewEx, -800}, {kModeAsetPrevRoi, -793}, {8, -800}, {-1, -800}, {255, -800}};
  for (const auto& model : models) {
    for (const auto& mode : modes) {
      // No records are derived and no geometry state is set here, since a refused mode must give
      // its code from the plain page alone.
      const DeviceInfoBlock block = MakeBlock(k10Area);
      EXPECT_EQ(ComputeCaptureWindow(model.rules, model.table, block, mode.mode, 0).result,
                mode.result)
          << "mode " << mode.mode;
    }
  }
}

TEST(TarnholtCaptureWindowTest, FieldsBeyondSixteenBitsSignExtendInThePacket) {
  // A page area far right of the sensor puts the mirrored G10's x below 0.
  DeviceInfoBlock block = MakeBlock({4000, 0, 2500, 1500}, 1, 0);
  // Without this the G10 would take its window from the constants, and the page's x of 4000 would
  // have no effect.
  block.geometry_state = kGeometryValid;
  const CaptureWindowResult result =
      ComputeCaptureWindow(WindowRules::kG10, ConstantTable::kG10, block, kModeStill, 0);
  ASSERT_EQ(result.result, 0);
  // The sum is -3924, so the word must be 0xFFFFF0AC. Widening the low sixteen bits without the
  // sign would give 0x0000F0AC, which is 61612.
  EXPECT_EQ(CaptureWindowPacket(result.window)[2], static_cast<uint32_t>(16 + 2560 - 4000 - 2500));
}

}  // namespace
}  // namespace diag::tarnholt
