/*
 * Builds driver description and version lines for the members of the USB setup class: one function
 * walks the members and collects each one's drivers, the other keeps those that match the maker
 * name and formats them.
 */
#include "diag/app/report/driver_lines.h"

#include <cstdio>

#include "platform/usb/setup_api.h"

namespace diag::report {

std::string FormatMakerDriverLines(const std::vector<platform::usb::CompatibleDriver>& drivers,
                                   MakerDriverMatch match) {
  std::string lines;
  for (const platform::usb::CompatibleDriver& d : drivers) {
    const std::string& key = match == MakerDriverMatch::kByProvider ? d.provider : d.description;
    if (key != kMakerName) continue;
    char version[64];
    // The high half prints first: a version of 0x000A000000010002 gives "000a0000 00010002".
    std::snprintf(version, sizeof version, "  Driver version: %08x %08x\r\n",
                  static_cast<unsigned>(d.version >> 32), static_cast<unsigned>(d.version));
    lines += "  Driver Description: " + d.description + "\r\n" + version;
  }
  return lines;
}

std::string MakerDriverLines(const platform::usb::DeviceManager& manager, MakerDriverMatch match) {
  const auto set =
      platform::usb::DeviceInfoSet::PresentOfSetupClass(manager, platform::usb::kGuidUsbSetupClass);
  std::string lines;
  for (int member = 0; member < set.MemberCount(); ++member) {
    std::vector<platform::usb::CompatibleDriver> drivers;
    // A member whose driver list cannot be built ends the walk; lines gathered before it are still
    // returned.
    if (!set.BuildDriverInfoList(member, &drivers)) break;
    lines += FormatMakerDriverLines(drivers, match);
  }
  return lines;
}

}  // namespace diag::report
