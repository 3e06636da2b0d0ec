/*
 * Collects matching driver records from the host and turns them into report text in two separate
 * steps, so the text step also works on a list built elsewhere. MakerDriverLines chains both under
 * one match value.
 */
#include "diag/common/report/driver_lines.h"

#include <cstdio>
#include <utility>

#include "platform/usb/setup_api.h"

namespace diag::report {

namespace {

bool IsMakers(const platform::usb::CompatibleDriver& d, MakerDriverMatch match) {
  return (match == MakerDriverMatch::kByProvider ? d.provider : d.description) == kMakerName;
}

}  // namespace

std::string MakerDriverLine(const std::string& description, uint64_t version) {
  // The version line takes 37 characters plus the terminator, so 64 bytes suffice; the unbounded
  // description stays outside this buffer. Version 0x000A000000010002 prints as "000a0000
  // 00010002".
  char text[64];
  std::snprintf(text, sizeof text, "  Driver version: %08x %08x\r\n",
                static_cast<unsigned>(version >> 32), static_cast<unsigned>(version));
  return "  Driver Description: " + description + "\r\n" + text;
}

std::vector<platform::usb::CompatibleDriver> MakerDrivers(
    const platform::usb::DeviceManager& manager, MakerDriverMatch match) {
  const auto set =
      platform::usb::DeviceInfoSet::PresentOfSetupClass(manager, platform::usb::kGuidUsbSetupClass);
  std::vector<platform::usb::CompatibleDriver> found;
  for (int member = 0; member < set.MemberCount(); ++member) {
    std::vector<platform::usb::CompatibleDriver> drivers;
    if (!set.BuildDriverInfoList(member, &drivers)) break;
    for (platform::usb::CompatibleDriver& d : drivers) {
      // Nothing is deduplicated: a driver listed for two devices is kept twice.
      if (IsMakers(d, match)) found.push_back(std::move(d));
    }
  }
  return found;
}

std::string FormatMakerDriverLines(const std::vector<platform::usb::CompatibleDriver>& drivers,
                                   MakerDriverMatch match) {
  std::string lines;
  for (const platform::usb::CompatibleDriver& d : drivers) {
    // Drops nothing from a MakerDrivers list built with the same match, but an unfiltered list
    // needs it.
    if (IsMakers(d, match)) lines += MakerDriverLine(d.description, d.version);
  }
  return lines;
}

std::string MakerDriverLines(const platform::usb::DeviceManager& manager, MakerDriverMatch match) {
  return FormatMakerDriverLines(MakerDrivers(manager, match), match);
}

}  // namespace diag::report
