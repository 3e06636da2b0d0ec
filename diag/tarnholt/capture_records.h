// How a Tarnholt model completes the settings page it read and derives its
// capture records: the blank-page defaults, area records (10, D, G10), aligned records (F),
// the G10's gain limits and grown capture area, and the G1's image size.
//
// Pure functions over a `DeviceInfoBlock`; the model's Init calls them in
// its order and sends what they decide.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "diag/tarnholt/device_info_block.h"
#include "diag/tarnholt/tarnholt_constants.h"

namespace diag::tarnholt {

// Camera defaults written into a page that carries no capture area.
struct CameraDefaults {
  uint16_t roll_exposure;
  uint16_t preview_exposure;
  uint16_t still_exposure;
  std::array<uint16_t, 4> gains;  // R, G1, G2, B
  uint16_t light_intensity;
};

enum class BlankPageRules { k10D, kF, kG10 };

// True when any of the capture-area words of the page as read is 0xFFFF.
bool IsBlankPage(const DeviceInfoBlock& block);

// Completes a blank page: the current copy's capture area (the model's
// constants 4 to 7; the F's fixed area), and the camera defaults in the
// current and backup copies. The page as read keeps the device's values.
// Returns whether the page was blank.
bool ApplyBlankPageDefaults(DeviceInfoBlock& block, BlankPageRules rules, ConstantTable table);

// Area records: `_roll` centred on the capture area and ending at the bottom
// reference; the finger records are the capture area itself.
void DeriveAreaRecords(DeviceInfoBlock& block, ConstantTable table);

// Aligned records: every record centred on the capture area, aligned to 8 columns
// and 2 rows, ending at the bottom reference; preview exposures raised
// by firmware generation.
void DeriveAlignedRecords(DeviceInfoBlock& block, ConstantTable table);

// The gains (R, G1, G2, B) the G10 writes, or nothing when the page as read
// holds 8 in all four. Gains outside 8..63 become 8.
std::optional<std::array<uint16_t, 4>> G10GainsToWrite(const DeviceInfoBlock& block);

// Writes `gains` into the current and the backup copy.
void SetGains(DeviceInfoBlock& block, const std::array<uint16_t, 4>& gains);

// The G10 widens its current capture area by 6 on every side once its
// records are derived.
void GrowG10CaptureArea(DeviceInfoBlock& block);

// The G1's image width from the page-as-read word at 0x3C, kept within what
// its warp accepts.
int G1CaptureWidth(uint16_t width_word);
inline constexpr int kG1CaptureHeight = 550;

// The G1 sizes its images from page words the device reports; only sizes the
// sensor can deliver are taken, so a blank page (0xFFFF) cannot ask for
// gigabytes.
bool G1ImageSizeFits(int width, int height);

}  // namespace diag::tarnholt
