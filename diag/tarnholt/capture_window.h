// Capture windows of the Tarnholt 10, D, F and G10: the sensor window a
// capture mode asks for, the packet command that sends it, and where the
// window lies inside the standard capture area (ROI) so that the
// preprocessing function lines up background and warps with it.
//
// A pure computation over a model's constants and its device-information
// block; the device sends the result (ApplyCaptureMode) and hands ROI and
// SUBSAMPLE to its processor.
#pragma once

#include <array>
#include <cstdint>

#include "diag/tarnholt/device_info_block.h"
#include "diag/tarnholt/tarnholt_constants.h"

namespace diag::tarnholt {

// Capture modes a device passes on.
enum CaptureMode : int {
  kModePreview = 0,
  kModeStill = 1,
  kModeRoll = 2,
  kModePreviewEx = 3,
  kModeAset = 4,
  kModeAsetPrev = 5,
  kModeAsetPrevRoi = 6,
  kModeRollEx = 7,
};

// Packet commands of the three window kinds.
inline constexpr int kWindowStill = 16;
inline constexpr int kWindowPreview = 17;
inline constexpr int kWindowRoll = 18;

// Preview flags of the preview windows.
inline constexpr int32_t kPreviewFlags = 0x101;

// The window models that compute their own windows (the G1 programs its
// sensor registers instead).
enum class WindowRules { k10, kD, kF, kG10 };

// `CaptureArea`, in the order of the window packet.
struct CaptureArea {
  int16_t y = 0;
  int16_t x = 0;
  int16_t width = 0;
  int16_t height = 0;
  int16_t capture_parameter = 0;
  int32_t exposure = 0;
  int32_t preview_flags = 0;

  bool operator==(const CaptureArea&) const = default;
};

struct RoiRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const RoiRect&) const = default;
};

struct CaptureWindow {
  CaptureArea area;
  int command = 0;  // kWindowStill, kWindowPreview or kWindowRoll
  RoiRect roi;
  unsigned char subsample = 1;
};

struct CaptureWindowResult {
  int result = 0;  // 0, -793 (ASET_PREV_ROI) or -800 (no window for the mode)
  CaptureWindow window;
};

// The window of `mode` (and, for the F's previews, `sub_mode`) for a model
// with `rules`, constants `table` and block `block`. Throws CISException -800
// only if a table lacks an index the rules ask, which no model's table does.
CaptureWindowResult ComputeCaptureWindow(WindowRules rules, ConstantTable table,
                                         const DeviceInfoBlock& block, int mode, int sub_mode);

// The capture-window packet's eight words, the 16-bit fields sign-extended.
std::array<uint32_t, 8> CaptureWindowPacket(const CaptureWindow& window);

}  // namespace diag::tarnholt
