// The device-information text of a Quillon device's diagnosis files: name,
// serial, the maker's installed drivers and the model's memory dump, with
// CR LF line ends between 69-dash separators. (The system-information text
// is the report library's, shared by both families.)
//
// The program builds the text in a 4096-byte buffer, so it holds at most
// 4095 characters. What would not fit is left out a whole line at a time:
// driver lines go first (a driver's two lines stay together), then lines of
// the dump, so the text always ends with its closing lines. Texts are
// copied, never used as formats: a '%' stays as it is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "diag/common/report/system_report.h"

namespace diag::quillon {

// The report library's buffer, less its terminator.
inline constexpr size_t kTextCapacity = report::kReportTextBytes - 1;

// One installed driver of the maker.
struct DriverEntry {
  std::string description;
  uint64_t version = 0;  // high 32 bits, then low, in the text
};

std::string DeviceInfoText(std::string_view device_name, std::string_view serial,
                           std::span<const DriverEntry> drivers, std::string_view dump);

}  // namespace diag::quillon
