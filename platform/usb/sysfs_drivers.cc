/*
 * Builds a device's sysfs name from its bus and port numbers, and lists the drivers bound to a
 * named device's interfaces. The listing checks that the device exists, scans the devices
 * directory for entries with its name as prefix, then follows the driver link of each match.
 */
#include "platform/usb/sysfs_drivers.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace platform::usb {

// Bus 1 with ports {2, 3} gives "1-2.3".
std::string SysfsDeviceName(int bus, std::span<const uint8_t> ports) {
  if (ports.empty()) return "usb" + std::to_string(bus);
  std::string name = std::to_string(bus) + "-";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) name += '.';
    name += std::to_string(ports[i]);
  }
  return name;
}

std::optional<std::vector<CompatibleDriver>> KernelDriversOf(const std::string& devices_root,
                                                             const std::string& device_name) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (device_name.empty() || !fs::exists(fs::path(devices_root) / device_name, error)) {
    return std::nullopt;
  }
  // The colon keeps "1-2" from matching another device's interface such as "1-2.3:1.0" or
  // "1-21:1.0".
  const std::string prefix = device_name + ":";
  std::vector<std::string> interfaces;
  fs::directory_iterator it(devices_root, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) interfaces.push_back(name);
  }
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::sort(interfaces.begin(), interfaces.end());
  std::vector<CompatibleDriver> drivers;
  for (const std::string& interface : interfaces) {
    std::error_code link_error;
    const fs::path target =
        fs::read_symlink(fs::path(devices_root) / interface / "driver", link_error);
    if (link_error) continue;  // no driver bound to this interface
    CompatibleDriver driver{target.filename().string(), "Linux", 0};
    if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) {
      drivers.push_back(std::move(driver));
    }
  }
  return drivers;
}

}  // namespace platform::usb
