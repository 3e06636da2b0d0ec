// Device-information sets in the shape the transports' enumeration code
// uses: a snapshot of the present members of one device-interface class,
// their device paths and their registry properties.
//
// Thread-safety: a set is an immutable snapshot; use it from one thread or
// share it read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb/device_manager.h"

namespace platform::usb {

enum class DeviceProperty { kFriendlyName, kDeviceDescription };

class DeviceInfoSet {
 public:
  // Present devices with a device interface of the class (the snapshot is
  // taken now; later arrivals are not in it).
  DeviceInfoSet(const DeviceManager& manager, const Guid& interface_class);

  int MemberCount() const { return static_cast<int>(members_.size()); }
  // False for a member that does not exist.
  bool EnumDeviceInterface(int member) const;
  bool GetDeviceInterfaceDetail(int member, std::string* path) const;
  // The property's bytes including a terminating zero; false when the member
  // does not exist or the device has no such property.
  bool GetDeviceRegistryProperty(int member, DeviceProperty property,
                                 std::vector<uint8_t>* value) const;
  const DeviceInfo* Member(int member) const;

 private:
  std::vector<DeviceInfo> members_;
};

}  // namespace platform::usb
