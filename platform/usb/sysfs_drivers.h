// The compatible-driver list of a real USB device on Linux: the kernel
// drivers bound to its interfaces, read from sysfs. Linux has no installed
// driver packages with providers and versions, so each bound driver is one
// entry with its module name as description, provider "Linux" and version
// 0; a machine therefore lists no maker drivers.
//
// Thread-safety: pure functions over the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/usb/usb_types.h"

namespace platform::usb {

inline constexpr const char* kSysfsUsbDevices = "/sys/bus/usb/devices";

// The sysfs name of a device: "usb<bus>" for a root hub (no port numbers),
// else "<bus>-<port>.<port>...".
[[nodiscard]] std::string SysfsDeviceName(int bus, std::span<const uint8_t> ports);

// The drivers bound to the interfaces "<name>:<config>.<interface>" under
// `devices_root`, one entry per driver in order of the interface names.
// nullopt when the device itself is not there.
[[nodiscard]] std::optional<std::vector<CompatibleDriver>> KernelDriversOf(
    const std::string& devices_root, const std::string& device_name);

}  // namespace platform::usb
