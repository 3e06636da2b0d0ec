/*
 * Completes a device's settings page and works out the capture records from it. Tests for a blank
 * page and for G10 gains look at the copy as read, while the derivations look at the current copy.
 * Blank-page defaults therefore have to be written before records are derived, and the G10's area
 * may grow only after that. Results go back into the same block, except for the gains to write and
 * the G1 size helpers, which return values.
 */
#include "diag/tarnholt/capture_records.h"

#include <algorithm>

namespace diag::tarnholt {
namespace {

constexpr uint16_t kBlankWord = 0xFFFF;

constexpr CameraDefaults kTenDDefaults = {.roll_exposure = 81,
                                          .preview_exposure = 78,
                                          .still_exposure = 49,
                                          .gains = {8, 8, 8, 8},
                                          .light_intensity = 1000};
constexpr CameraDefaults kFDefaults = {.roll_exposure = 270,
                                       .preview_exposure = 270,
                                       .still_exposure = 270,
                                       .gains = {26, 18, 15, 26},
                                       .light_intensity = 1000};
constexpr CameraDefaults kG10Defaults = {.roll_exposure = 750,
                                         .preview_exposure = 750,
                                         .still_exposure = 480,
                                         .gains = {8, 8, 8, 8},
                                         .light_intensity = 1000};

// The F's capture area for a blank page, whichever table it runs with.
constexpr std::array<uint16_t, 4> kFBlankArea = {88, 64, 3604, 2550};

// The order must match CameraDefaults::gains and the arrays passed to SetGains, because the loops
// pair them by index.
constexpr std::array<size_t, 4> kGainOffsets = {nvm::kCamCtlGainR, nvm::kCamCtlGainG1,
                                                nvm::kCamCtlGainG2, nvm::kCamCtlGainB};

void WriteCameraDefaults(NvmPage& page, const CameraDefaults& defaults) {
  SetPageU16(page, nvm::kCamCtlRollExposure, defaults.roll_exposure);
  SetPageU16(page, nvm::kCamCtlFPreExposure, defaults.preview_exposure);
  SetPageU16(page, nvm::kCamCtlFStiExposure, defaults.still_exposure);
  for (size_t i = 0; i < kGainOffsets.size(); ++i)
    SetPageU16(page, kGainOffsets[i], defaults.gains[i]);
  SetPageU16(page, nvm::kBLUCtlNormalIntensity, defaults.light_intensity);
}

void WriteCaptureArea(NvmPage& page, const std::array<uint16_t, 4>& area) {
  SetPageU16(page, nvm::kCapAreaSptX, area[0]);
  SetPageU16(page, nvm::kCapAreaSptY, area[1]);
  SetPageU16(page, nvm::kCapAreaImgW, area[2]);
  SetPageU16(page, nvm::kCapAreaImgH, area[3]);
}

struct Area {
  int x, y, w, h;
};

// The words are widened to int so that the differences taken later can go below zero before they
// are narrowed.
Area CurrentArea(const DeviceInfoBlock& block) {
  return {PageU16(block.current, nvm::kCapAreaSptX), PageU16(block.current, nvm::kCapAreaSptY),
          PageU16(block.current, nvm::kCapAreaImgW), PageU16(block.current, nvm::kCapAreaImgH)};
}

// Firmware up to 1.1 adds less to the finger records' preview exposures.
bool FirmwareUpTo11(const NvmPage& page) {
  const uint8_t major = PageU8(page, nvm::kDeviceVerMajor);
  const uint8_t minor = PageU8(page, nvm::kDeviceVerMinor);
  // Versions 0.x, 1.0 and 1.1 count as older; 1.2 and 2.0 do not.
  return major == 0 || (major == 1 && minor <= 1);
}

// An aligned record: width `width_index`, height `height_index`.
CaptureRecord AlignedRecord(const Area& area, ConstantTable table, int width_index,
                            int height_index) {
  // The width constant is scaled by the ratio of the real area width to constant 40. Multiplying
  // first keeps the precision that dividing first would lose.
  const int q = ConstantOf(table, width_index) * area.w / ConstantOf(table, 40);
  CaptureRecord record;
  // An odd width goes up by one, so 801 becomes 802 and the record stays even.
  record.captureWidth = static_cast<uint16_t>(q + (q & 1));
  record.captureHeight = static_cast<uint16_t>(ConstantOf(table, height_index));
  // Centres the record, then rounds down to a multiple of 8. With area x 100, area width 1000 and
  // record width 802, x is 199 and becomes 192.
  const auto x = static_cast<uint16_t>(area.x + (area.w - record.captureWidth) / 2);
  record.captureX = static_cast<uint16_t>(x - x % 8);
  // Before rounding, y plus the record height equals area.y plus constant 41, so records of
  // different heights share one bottom edge. Rounding to an even row lifts it by at most one row.
  const auto y =
      static_cast<uint16_t>(area.y - ConstantOf(table, height_index) + ConstantOf(table, 41));
  record.captureY = static_cast<uint16_t>(y - y % 2);
  return record;
}

}  // namespace

bool IsBlankPage(const DeviceInfoBlock& block) {
  // One blank word is enough. Because the copy as read is tested, the answer stays the same after
  // defaults have gone into the current copy.
  for (size_t offset :
       {nvm::kCapAreaImgW, nvm::kCapAreaImgH, nvm::kCapAreaSptX, nvm::kCapAreaSptY}) {
    if (PageU16(block.as_read, offset) == kBlankWord) return true;
  }
  return false;
}

bool ApplyBlankPageDefaults(DeviceInfoBlock& block, BlankPageRules rules, ConstantTable table) {
  if (!IsBlankPage(block)) return false;
  // Any rule other than kF and kG10 takes the defaults of the 10.
  const CameraDefaults& defaults = rules == BlankPageRules::kF     ? kFDefaults
                                   : rules == BlankPageRules::kG10 ? kG10Defaults
                                                                   : kTenDDefaults;
  if (rules == BlankPageRules::kF) {
    WriteCaptureArea(block.current, kFBlankArea);
  } else {
    WriteCaptureArea(
        block.current,
        {static_cast<uint16_t>(ConstantOf(table, 4)), static_cast<uint16_t>(ConstantOf(table, 5)),
         static_cast<uint16_t>(ConstantOf(table, 6)), static_cast<uint16_t>(ConstantOf(table, 7))});
  }
  WriteCameraDefaults(block.current, defaults);
  WriteCameraDefaults(block.backup, defaults);
  return true;
}

void DeriveAreaRecords(DeviceInfoBlock& block, ConstantTable table) {
  const Area area = CurrentArea(block);
  // Same scaling and rounding to even as in AlignedRecord, but x and y below are not aligned: an x
  // of 199 stays 199.
  const int q = ConstantOf(table, 38) * area.w / ConstantOf(table, 40);
  CaptureRecord roll;
  roll.captureWidth = static_cast<uint16_t>(q + (q & 1));
  roll.captureHeight = static_cast<uint16_t>(ConstantOf(table, 39));
  roll.captureX = static_cast<uint16_t>(area.x + (area.w - roll.captureWidth) / 2);
  roll.captureY = static_cast<uint16_t>(area.y - ConstantOf(table, 39) + ConstantOf(table, 41));
  block.roll = roll;

  // The values are width, height, x, y and preview exposure, in that order. All three finger
  // records share the page's own preview exposure, with nothing added.
  const CaptureRecord finger = {static_cast<uint16_t>(area.w), static_cast<uint16_t>(area.h),
                                static_cast<uint16_t>(area.x), static_cast<uint16_t>(area.y),
                                PageU16(block.current, nvm::kCamCtlFPreExposure)};
  block.one_finger = finger;
  block.two_fingers = finger;
  block.four_fingers = finger;
}

void DeriveAlignedRecords(DeviceInfoBlock& block, ConstantTable table) {
  const Area area = CurrentArea(block);
  // Read from the current copy, so on a blank page this is already the default exposure.
  const uint16_t preview = PageU16(block.current, nvm::kCamCtlFPreExposure);
  const bool older = FirmwareUpTo11(block.current);
  block.roll = AlignedRecord(area, table, 38, 39);
  block.one_finger = AlignedRecord(area, table, 28, 29);
  // The fewer the fingers, the larger the addition. A page value of 270 gives 284, 277 and 273 for
  // one, two and four fingers, or 274, 272 and 271 on older firmware.
  block.one_finger.previewExposure = static_cast<uint16_t>(preview + (older ? 4 : 14));
  block.two_fingers = AlignedRecord(area, table, 26, 27);
  block.two_fingers.previewExposure = static_cast<uint16_t>(preview + (older ? 2 : 7));
  block.four_fingers = AlignedRecord(area, table, 24, 25);
  block.four_fingers.previewExposure = static_cast<uint16_t>(preview + (older ? 1 : 3));
}

std::optional<std::array<uint16_t, 4>> G10GainsToWrite(const DeviceInfoBlock& block) {
  std::array<uint16_t, 4> gains{};
  bool all_eight = true;
  for (size_t i = 0; i < kGainOffsets.size(); ++i) {
    const uint16_t gain = PageU16(block.as_read, kGainOffsets[i]);
    // Tests the raw gain, not the corrected one: a page holding 8, 8, 8, 70 still returns four
    // eights to write, because the device itself holds something else.
    all_eight = all_eight && gain == 8;
    // The unsigned 16-bit subtraction checks both limits in one comparison. 63 gives 55 and is
    // kept, 64 gives 56 and becomes 8, and 7 wraps to 65535 and becomes 8 too.
    gains[i] = static_cast<uint16_t>(gain - 8) > 55 ? uint16_t{8} : gain;
  }
  if (all_eight) return std::nullopt;
  return gains;
}

void SetGains(DeviceInfoBlock& block, const std::array<uint16_t, 4>& gains) {
  for (size_t i = 0; i < kGainOffsets.size(); ++i) {
    // The copy as read is left alone, so G10GainsToWrite gives the same answer after this call.
    SetPageU16(block.current, kGainOffsets[i], gains[i]);
    SetPageU16(block.backup, kGainOffsets[i], gains[i]);
  }
}

void GrowG10CaptureArea(DeviceInfoBlock& block) {
  const Area area = CurrentArea(block);
  // Moving the origin by 6 and adding 12 to the size keeps the centre: 100, 64, 1000, 500 becomes
  // 94, 58, 1012, 512. Each further call would grow the area again.
  WriteCaptureArea(block.current,
                   {static_cast<uint16_t>(area.x - 6), static_cast<uint16_t>(area.y - 6),
                    static_cast<uint16_t>(area.w + 12), static_cast<uint16_t>(area.h + 12)});
}

// Words 462 to 468 map to even widths from 912 to 924. Smaller words give 912 and larger ones 924,
// including a blank 0xFFFF.
int G1CaptureWidth(uint16_t width_word) { return std::clamp(2 * int{width_word} - 12, 912, 924); }

bool G1ImageSizeFits(int width, int height) {
  constexpr int kSensorWidth = 936;
  constexpr int kSensorHeight = 560;
  // Both limits are inclusive. Any width from G1CaptureWidth together with kG1CaptureHeight
  // passes.
  return width > 0 && height > 0 && width <= kSensorWidth && height <= kSensorHeight;
}

}  // namespace diag::tarnholt
