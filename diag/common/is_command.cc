/*
 * Holds one constant table of command codes and names and searches it in both directions. The
 * lookups scan from the front and return the first match, so codes and names must each stay
 * unique.
 */
#include "diag/common/is_command.h"

#include <array>

namespace diag {
namespace {

// The size is written out: an extra entry without raising it fails to compile, while a size too
// large leaves entries with code 0 and an empty name, which an empty search text would then match.
constexpr std::array<ISDCommandName, 49> kNames{{
    {kISDReadData, "read_data"},
    {kISDWriteData, "write_data"},
    {kISDReadIic, "read_iic"},
    {kISDWriteIic, "write_iic"},
    {kISDSetBacklight, "set_backlight"},
    {kISDSetLed, "set_led"},
    {kISDSetLcdData, "set_lcd_data"},
    {kISDSetCaptureParam, "set_capture_param"},
    {kISDSetLfdParam, "set_lfd_param"},
    {kISDSetFunctionParam, "set_function_param"},
    {kISDBeep, "beep"},
    {kISDSwitch, "switch"},
    {kISDSecureicTest, "secureic_test"},
    {kISDSecureicRead, "secureic_read"},
    {kISDGetLedStatus, "get_led_status"},
    {kISDGetKeyStatus, "get_key_status"},
    {kISDGetBackground, "get_background"},
    {kISDGetSingleImage, "get_single_image"},
    {kISDGetPreviewImage, "get_preview_image"},
    {kISDGetCaptureParam, "get_capture_param"},
    {kISDGetLfdStatus, "get_lfd_status"},
    {kISDGetFunctionParam, "get_function_param"},
    {kISDStartCapture, "start_capture"},
    {kISDStopCapture, "stop_capture"},
    {kISDStartLiveview, "start_liveview"},
    {kISDStopLiveview, "stop_liveview"},
    {kISDCalibrate, "calibrate"},
    {kISDSnapshotHalf, "snapshot_half"},
    {kISDSnapshotFull, "snapshot_full"},
    {kISDSetVariable, "set_variable"},
    {kISDSetCallback, "set_callback"},
    {kISDGetString, "get_string"},
    {kISDGetInt, "get_int"},
    {kISDGetDouble, "get_double"},
    {kISDGetVariable, "get_variable"},
    {kISDReadCisRegister, "read_cis_register"},
    {kISDWriteCisRegister, "write_cis_register"},
    {kISDReadNvmSettings, "read_nvm_settings"},
    {kISDWriteNvmSettings, "write_nvm_settings"},
    {kISDTrySettings, "try_settings"},
    {kISDReadNvm, "read_nvm"},
    {kISDWriteNvm, "write_nvm"},
    {kISDReadNvmByte, "read_nvm_byte"},
    {kISDWriteNvmByte, "write_nvm_byte"},
    {kISDModeSetting, "mode_setting"},
    {kISDCommandTest, "command_test"},
    {kISDReset, "reset"},
    {kISDGetVersion, "get_version"},
    {kISDFirmwareUpdate, "firmware_update"},
}};

}  // namespace

// The span points into the static table, so it stays valid for the whole run.
std::span<const ISDCommandName> ISDCommandNames() { return kNames; }

std::string_view ISDCommandNameOf(int code) {
  // The codes have gaps (3 is followed by 100), so a code cannot serve as an index.
  for (const ISDCommandName& entry : kNames) {
    if (entry.code == code) return entry.name;
  }
  // Codes such as 304 end here, as do numbers outside the enum.
  return {};
}

std::optional<kISDCommand> ISDCommandFromName(std::string_view name) {
  for (const ISDCommandName& entry : kNames) {
    // The match is exact and case-sensitive: "beep" gives 108, "Beep" gives nothing.
    if (entry.name == name) return entry.code;
  }
  return std::nullopt;
}

}  // namespace diag
