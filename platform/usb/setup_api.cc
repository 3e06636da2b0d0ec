/*
 * Answers queries about a set of devices from the list it has held since construction; only driver
 * lists are asked of the host at each call. Member does the bounds check for every query that
 * takes a member number, and the others turn its null into false.
 */
#include "platform/usb/setup_api.h"

namespace platform::usb {

DeviceInfoSet::DeviceInfoSet(const DeviceManager& manager, const Guid& interface_class)
    : DeviceInfoSet(manager.host(), manager.ListInterfaces(interface_class)) {}

DeviceInfoSet::DeviceInfoSet(UsbHost& host, std::vector<DeviceInfo> members)
    : host_(&host), members_(std::move(members)) {}

DeviceInfoSet DeviceInfoSet::PresentOfSetupClass(const DeviceManager& manager,
                                                 const Guid& setup_class) {
  UsbHost& host = manager.host();
  if (setup_class != kGuidUsbSetupClass) return DeviceInfoSet(host, {});
  return DeviceInfoSet(host, host.Enumerate());
}

bool DeviceInfoSet::BuildDriverInfoList(int member, std::vector<CompatibleDriver>* drivers) const {
  // Emptied first, so no failure below leaves the previous member's drivers in place.
  drivers->clear();
  const DeviceInfo* device = Member(member);
  if (device == nullptr) return false;
  std::optional<std::vector<CompatibleDriver>> list = host_->CompatibleDrivers(device->id);
  if (!list) return false;
  *drivers = std::move(*list);
  return true;
}

const DeviceInfo* DeviceInfoSet::Member(int member) const {
  // Negative numbers must stop here: the cast below would turn -1 into a huge index. With 3
  // members, 0 to 2 pass and 3 gives null.
  if (member < 0 || member >= MemberCount()) return nullptr;
  return &members_[static_cast<size_t>(member)];
}

bool DeviceInfoSet::EnumDeviceInterface(int member) const { return Member(member) != nullptr; }

bool DeviceInfoSet::GetDeviceInterfaceDetail(int member, std::string* path) const {
  const DeviceInfo* device = Member(member);
  if (device == nullptr) return false;
  *path = DeviceManager::DevicePathOf(*device);
  return true;
}

bool DeviceInfoSet::GetDeviceRegistryProperty(int member, DeviceProperty property,
                                              std::vector<uint8_t>* value) const {
  const DeviceInfo* device = Member(member);
  // The product string is what a host shows as the device's friendly name;
  // USB devices carry nothing that would serve as a separate description.
  if (device == nullptr || property != DeviceProperty::kFriendlyName ||
      device->descriptor.product.empty()) {
    return false;
  }
  const std::string& text = device->descriptor.product;
  // A product string "Cam" gives four bytes, the last one zero. On false, `value` is left as it
  // was.
  value->assign(text.begin(), text.end());
  value->push_back(0);
  return true;
}

}  // namespace platform::usb
