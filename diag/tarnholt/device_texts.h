// The texts of the Tarnholt diagnosis files: the device-information and NVM
// texts of a settings page (as tables of offset, type and line format), the
// device-information file text, and the identity fields the scanner reports.
//
// Every formatter reads through bounds-checked page accessors, so a short
// buffer prints zeros instead of reading past its end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace diag::tarnholt {

// `ISDeviceInfo_WJ` as text: the page fields, then each capture record whose
// height is not 0.
std::string FormatDeviceInfoText(std::span<const uint8_t> block);

// `NVMDataWJ` as text: the page fields, every key with a colon.
std::string FormatNvmSettingsText(std::span<const uint8_t> page);

// The G1 page (or the first copy of the G1 block) as text; both G1 texts
// share the layout.
std::string FormatG1SettingsText(std::span<const uint8_t> page);

// The device-information file's text. `driver_lines` holds the maker's
// drivers, two lines each (driver_lines.h). The text keeps within the
// file's 4096-byte buffer: whole drivers are left out from the last on,
// and only if it still does not fit is the end cut.
std::string DeviceInformationText(std::string_view device_name, std::string_view dev_path,
                                  std::string_view driver_lines, std::string_view device_info_text,
                                  std::string_view nvm_text);

// Identity block of the 10, D, F and G10: five 32-byte text fields.
inline constexpr size_t kIdentitySize = 160;
inline constexpr size_t kIdentityFieldSize = 32;
namespace identity {
inline constexpr size_t kFirmwareDate1 = 0;
inline constexpr size_t kFirmwareDate2 = 32;
inline constexpr size_t kFirmwareVersion = 64;
inline constexpr size_t kSerialNumber = 96;
inline constexpr size_t kDeviceName = 128;
}  // namespace identity

// The text field at `offset`, ending at its NUL or at the field's end,
// whichever comes first; nothing of the next field is ever taken.
std::string IdentityField(std::span<const uint8_t> identity, size_t offset);

// The G1's identity buffer: bytes 0..31 as read, then 14 hexadecimal digits
// of the serial and a NUL.
inline constexpr size_t kG1IdentitySize = 47;
// Writes reply bytes 1..7 as 14 upper-case hexadecimal digits and a NUL at
// byte 32 of `identity`.
void WriteG1SerialDigits(std::span<const uint8_t> reply, std::span<uint8_t> identity);

// A text at `offset` of the G1 identity, ending at its NUL or the buffer's end.
std::string G1IdentityText(std::span<const uint8_t> identity, size_t offset);

}  // namespace diag::tarnholt
