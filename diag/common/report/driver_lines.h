// The maker's-driver lines of the device-information texts: for every
// present device of the USB setup class, the drivers of its compatible list
// that are the maker's, each as
//   "  Driver Description: <description>\r\n"
//   "  Driver version: <high 32 bits> <low 32 bits>\r\n"   (8 hex digits each)
// The walk ends at the first device whose list cannot be built; the lines
// gathered so far stay. The first family knows the maker's drivers by their
// provider, the second by their description, both compared exactly.
//
// Thread-safety: callable from any thread; the lists are asked of the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb/device_manager.h"
#include "platform/usb/usb_types.h"

namespace diag::report {

inline constexpr const char* kMakerName = "Velmora";

enum class MakerDriverMatch { kByProvider, kByDescription };

// The two lines of one driver.
[[nodiscard]] std::string MakerDriverLine(const std::string& description, uint64_t version);

// The maker's drivers of every present USB device, walked in host order
// (the one walk both families use).
[[nodiscard]] std::vector<platform::usb::CompatibleDriver> MakerDrivers(
    const platform::usb::DeviceManager& manager, MakerDriverMatch match);

// The lines of the maker's drivers among `drivers`.
[[nodiscard]] std::string FormatMakerDriverLines(
    const std::vector<platform::usb::CompatibleDriver>& drivers, MakerDriverMatch match);

// The lines of every present USB device, walked in host order.
[[nodiscard]] std::string MakerDriverLines(const platform::usb::DeviceManager& manager,
                                           MakerDriverMatch match);

}  // namespace diag::report
