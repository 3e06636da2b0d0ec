// Device enumeration for the scanner API and the transports: counting the
// present members of a device-interface class, reading one member's device
// path, friendly name and ids, and asking the system to rescan its devices.
//
// Each function takes the device manager to ask; it defaults to the
// process's (platform/usb/process_usb_host.h). None keeps state between
// calls; all may run on any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/usb/device_path_ids.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/setup_api.h"

namespace transport {

using platform::usb::DeviceInfoSet;
using platform::usb::DeviceManager;
using platform::usb::DeviceProperty;
using platform::usb::Guid;

// Friendly name reported for a device that has neither a friendly name nor
// a description.
inline constexpr const char* kFallbackFriendlyName = "Quillon";
// Buffer sizes the scanner API passes for names and paths.
inline constexpr int kFriendlyNameChars = 128;
inline constexpr int kDevicePathChars = 256;

[[nodiscard]] int CountDeviceInterfaces(
    const Guid& interface_class,
    const DeviceManager& manager = *platform::usb::ProcessDeviceManager());

// Scanners on the CyUSB driver plus scanners on the generic driver: each
// scanner is counted once, under the driver it is bound to.
[[nodiscard]] int CountScannerUsbDevices(
    const DeviceManager& manager = *platform::usb::ProcessDeviceManager());

// Device path of interface `member` copied (terminated) into `buffer`;
// false for a negative or missing member, or when the path does not fit.
[[nodiscard]] bool GetDeviceInterfacePath(
    int member, char* buffer, int length, const Guid& interface_class,
    const DeviceManager& manager = *platform::usb::ProcessDeviceManager());

// 1 with the property's bytes in `value`, 0 with `value` empty.
[[nodiscard]] int GetDeviceRegistryProperty(const DeviceInfoSet& set, int device,
                                            DeviceProperty property, std::vector<uint8_t>* value);

// The friendly name of `member`, else its description, copied into
// `buffer` (cut to length - 1 characters, terminated). Without either the
// buffer receives "Quillon" and the result is false.
[[nodiscard]] bool GetDeviceFriendlyName(const DeviceInfoSet& set, int member, char* buffer,
                                         int length);

// Name, path and ids of interface `member` of the class. False (and out
// parameters untouched) when the member does not exist or its path does not
// fit; otherwise the ids are written and the result is that of
// GetDeviceFriendlyName.
[[nodiscard]] bool GetUsbDeviceInfo(
    const Guid& interface_class, int member, char* name, int name_length, char* path,
    int path_length, uint16_t* vendor_id, uint16_t* product_id,
    const DeviceManager& manager = *platform::usb::ProcessDeviceManager());

// The scanner API's form: 128-character name, 256-character path, int ids.
[[nodiscard]] bool GetDeviceInterfaceInfo(
    const Guid& interface_class, int index, char* name, char* path, int* vendor_id, int* product_id,
    const DeviceManager& manager = *platform::usb::ProcessDeviceManager());

// Present HID devices with these ids, and whether one has exactly `path`.
[[nodiscard]] int CountHidDevices(
    int vendor_id, int product_id,
    const DeviceManager& manager = *platform::usb::ProcessDeviceManager());
[[nodiscard]] int FindHidDeviceByPath(
    int vendor_id, int product_id, std::string_view path,
    const DeviceManager& manager = *platform::usb::ProcessDeviceManager());

[[nodiscard]] bool RescanDeviceTree(
    DeviceManager& manager = *platform::usb::ProcessDeviceManager());

// Ids read back from a device path (platform/usb/device_path_ids.h), shared
// with the diagnosis transports.
using platform::usb::kProductMarker;
using platform::usb::kVendorMarker;
using platform::usb::ParseIdAfterMarker;

}  // namespace transport
