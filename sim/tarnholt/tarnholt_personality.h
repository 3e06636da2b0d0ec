// Personalities of the virtual Tarnholt scanners: what a scanner of a given
// model carries from the factory, chosen by product id. A personality fills
// TarnholtOptions with the model's sensor size, its settings page (capture
// area, exposures, light intensity, firmware version, sensor gains), the
// name its identity reports and the gain registers' power-on values, so a
// model's host-side initialisation finds what it expects.
//
// Settings page offsets are the host's (little-endian words): firmware
// version 0x102 (major) and 0x103 (minor), serial 0x104 (32 bits), capture
// area 0x120..0x126 (x, y, width, height), exposures 0x140 (roll), 0x142
// (preview), 0x144 (still), gains 0x146..0x14C (R, G1, G2, B), light
// intensity 0x160.
//
// Variants a test chooses: the F on older firmware (0.8, which takes no
// gains) or newer (1.2), and the F sold as "Tarnholt-F CN".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/tarnholt/tarnholt_device.h"

namespace sim::tarnholt {

struct PersonalityArea {
  uint16_t x = 0, y = 0, width = 0, height = 0;
};

struct TarnholtPersonality {
  uint16_t product_id = 0;
  const char* device_name = "";  // the identity's name
  int sensor_width = 0;          // full sensor
  int sensor_height = 0;
  PersonalityArea area;  // the factory's still window
  uint16_t roll_exposure = 0;
  uint16_t preview_exposure = 0;
  uint16_t still_exposure = 0;
  uint8_t firmware_major = 0;
  uint8_t firmware_minor = 0;
  std::array<uint16_t, 4> gains{};           // R, G1, G2, B as the page holds them
  std::array<uint16_t, 4> gain_registers{};  // R, G1, G2, B addresses; 0: none
  uint16_t light_intensity = 0;
};

struct PersonalityChoice {
  bool f_new_firmware = true;  // the F: 1.2 (gains sent) or 0.8 (none)
  bool f_cn = false;           // the F reports "Tarnholt-F CN"
};

// The personality of a product id; nullopt for the G1 (a transport of its
// own) and unknown ids.
std::optional<TarnholtPersonality> PersonalityFor(uint16_t product_id,
                                                  const PersonalityChoice& choice = {});

// Options of a virtual scanner with that personality (the default options
// for ids without one). The serial is written into the page as well.
TarnholtOptions PersonalityOptions(uint16_t product_id, const PersonalityChoice& choice = {},
                                   uint32_t serial = 1001);

}  // namespace sim::tarnholt
