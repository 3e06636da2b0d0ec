// The two texts of a Quillon device's diagnosis files: the system
// information (operating system, processor, installed programs) and the
// device information (name, serial, the maker's installed drivers and the
// model's memory dump), with CR LF line ends and 69-dash separators.
//
// The program builds each text in a 4096-byte buffer, so a text holds at most
// 4095 characters. What would not fit is left out a whole line at a time:
// driver lines go first (a driver's two lines stay together), then lines of
// the program list or the dump, so the texts always end with their closing
// lines. Texts are copied, never used as formats: a '%' stays as it is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace diag::quillon {

inline constexpr size_t kTextCapacity = 4095;

// One installed driver of the maker.
struct DriverEntry {
  std::string description;
  uint64_t version = 0;  // high 32 bits, then low, in the text
};

std::string SystemInfoText(std::string_view os, std::string_view processor,
                           std::string_view programs);
std::string DeviceInfoText(std::string_view device_name, std::string_view serial,
                           std::span<const DriverEntry> drivers, std::string_view dump);

}  // namespace diag::quillon
