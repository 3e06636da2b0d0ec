// The part of a Tarnholt model's Init that works on its settings page alone:
// the copies of the page as read, the gains to write, the blank-page
// defaults, the capture records and the grown G10 area, per model. The
// model's Init reads the page into `as_read`, calls this, and then sends the
// gains and reports the capture size this returns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "diag/tarnholt/device_info_block.h"
#include "diag/tarnholt/tarnholt_constants.h"

namespace diag::tarnholt {

// The models whose Init differs (each subclass runs its base model's).
enum class InitRules { k10, kD, kF, kG10 };

struct PageCompletion {
  // Gains (R, G1, G2, B) to send with SetSensorGains, when the model sends
  // them: the F on newer firmware, the G10 when its page's gains are not all 8.
  std::optional<std::array<uint16_t, 4>> gains_to_write;
  bool blank_page = false;
  int capture_width = 0;   // "captureWidth"
  int capture_height = 0;  // "captureHeight"
};

// Completes `block`, whose `as_read` holds the page the device returned;
// every other part of the block is rebuilt. Geometry state ends at 2.
PageCompletion CompleteSettingsPage(InitRules rules, ConstantTable table, DeviceInfoBlock& block);

// The G1's completion: copies of the page, geometry state 2, and the derived
// image width and height (550) in the current and backup copies.
PageCompletion CompleteG1Page(G1DeviceInfoBlock& block);

// The F sends its gains and a warm-up frame except on firmware before 0.9.
bool FSendsGains(const NvmPage& page);

// The D's "REPAIRING_DATE" ("20yy-mm-dd"); its "MOD_DATE" is the settings
// page's change date (tarnholt_settings_page.h).
std::string RepairingDateText(const NvmPage& page);

}  // namespace diag::tarnholt
