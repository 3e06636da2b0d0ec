// Device-information sets in the shape the transports' enumeration code
// uses: a snapshot of the present members of one device-interface class,
// their device paths and their registry properties; or of the present
// devices of a device setup class (the USB class: every device on the
// host), with each member's compatible-driver list for the diagnosis files.
//
// Example (the diagnosis program's driver walk):
//   DeviceInfoSet set = DeviceInfoSet::PresentOfSetupClass(manager, kGuidUsbSetupClass);
//   for (int m = 0; m < set.MemberCount(); ++m) {
//     std::vector<CompatibleDriver> drivers;
//     if (!set.BuildDriverInfoList(m, &drivers)) break;  // the walk ends here
//     ...
//   }
//
// Thread-safety: a set is an immutable snapshot; use it from one thread or
// share it read-only. Driver lists are asked of the host when built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb/device_manager.h"

namespace platform::usb {

enum class DeviceProperty { kFriendlyName, kDeviceDescription };

// The device setup class of USB devices (host controllers, hubs and every
// device on them).
inline constexpr Guid kGuidUsbSetupClass{
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

class DeviceInfoSet {
 public:
  // Present devices with a device interface of the class (the snapshot is
  // taken now; later arrivals are not in it).
  DeviceInfoSet(const DeviceManager& manager, const Guid& interface_class);
  // Present devices of a device setup class: for kGuidUsbSetupClass every
  // device the host lists, in host order; other classes have no members
  // here.
  static DeviceInfoSet PresentOfSetupClass(const DeviceManager& manager, const Guid& setup_class);

  int MemberCount() const { return static_cast<int>(members_.size()); }
  // False for a member that does not exist.
  bool EnumDeviceInterface(int member) const;
  bool GetDeviceInterfaceDetail(int member, std::string* path) const;
  // The property's bytes including a terminating zero; false when the member
  // does not exist or the device has no such property.
  bool GetDeviceRegistryProperty(int member, DeviceProperty property,
                                 std::vector<uint8_t>* value) const;
  const DeviceInfo* Member(int member) const;
  // The member's compatible drivers (description, provider, version), as
  // the host knows them now. False, with `drivers` emptied, when the member
  // does not exist or its list cannot be built.
  bool BuildDriverInfoList(int member, std::vector<CompatibleDriver>* drivers) const;

 private:
  DeviceInfoSet(UsbHost& host, std::vector<DeviceInfo> members);

  UsbHost* host_;  // the manager's, which outlives the set's use
  std::vector<DeviceInfo> members_;
};

}  // namespace platform::usb
