#include "platform/usb/setup_api.h"

namespace platform::usb {

DeviceInfoSet::DeviceInfoSet(const DeviceManager& manager, const Guid& interface_class)
    : members_(manager.ListInterfaces(interface_class)) {}

const DeviceInfo* DeviceInfoSet::Member(int member) const {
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
  value->assign(text.begin(), text.end());
  value->push_back(0);
  return true;
}

}  // namespace platform::usb
