// What sets the virtual Tarnholt-G1 apart from the other models: its
// 144-byte settings page (read by command 23 in 16-byte blocks), its
// 32-byte identity and the 1024-byte granules its driver reads in.
//
// G1 page fields used (16-bit little endian unless said): 0x14 serial
// (32-bit), 0x30 capture x, 0x32 y, 0x34 width, 0x36 height, 0x3C the width
// word the host derives its image width from, 0x42 exposure.
//
// The short identity: the firmware date's two parts at 0 and 12, the device
// name at 21 and the firmware version at 27, each cut to end with a NUL
// before the next field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::tarnholt {

inline constexpr uint16_t kG1ProductId = 0x1027;
inline constexpr size_t kG1PageSize = 144;
inline constexpr size_t kG1PageBlock = 16;
inline constexpr size_t kG1ReadGranule = 1024;
using G1SettingsPage = std::array<uint8_t, kG1PageSize>;

struct G1Calibration {
  uint32_t serial = 12345;
  uint16_t capture_x = 0;
  uint16_t capture_y = 0;
  uint16_t capture_width = 920;
  uint16_t capture_height = 550;
  // 2 x 466 - 12 = 920: the host's image width matches the capture width.
  uint16_t width_word = 466;
  uint16_t exposure = 300;
};

G1SettingsPage MakeG1SettingsPage(const G1Calibration& calibration = {});
void SetG1PageWord(G1SettingsPage& page, size_t offset, uint16_t value);
uint16_t G1PageWord(const G1SettingsPage& page, size_t offset);

// The 32 bytes the G1 answers to {32, 32, 0}.
std::vector<uint8_t> G1ShortIdentity(const std::string& date_1, const std::string& date_2,
                                     const std::string& device_name,
                                     const std::string& firmware_version);

// The bytes the G1 sends for `length` data bytes: a read longer than one
// granule is answered in whole granules, one more than the length covers
// (the host's transport reads exactly that and keeps the first `length`).
size_t G1PaddedLength(size_t length);

}  // namespace sim::tarnholt
