// The capture-mode names a Tarnholt device takes, each a (mode, sub-mode)
// pair: the mode picks the image command and the capture area, the
// sub-mode the preview window. Names compare exactly (case-sensitive).
//
//   "PREVIEW" (0, 0)             "STILL" (1, 0)
//   "PREVIEW_ONE_FINGER" (0, 1)  "ROLL" (2, 0)
//   "PREVIEW_FOUR_FINGER" (3, 5) "ASET" (4, 0)
//   "PREVIEW_TWO_FINGER" (3, 2)  "ASET_PREV" (5, 0)
//   "PREVIEW_PALM" (3, 8)        "ASET_PREV_ROI" (6, 0)
//   "PREVIEW_EX" (3, 5)          "ROLL_EX" (7, 0)
#pragma once

#include <optional>
#include <string_view>

namespace diag::tarnholt {

struct CaptureMode {
  int mode = 0;
  int sub_mode = 0;
  bool operator==(const CaptureMode&) const = default;
};

// Empty for any other name.
std::optional<CaptureMode> CaptureModeNamed(std::string_view name);

}  // namespace diag::tarnholt
