/*
 * Answers device queries from the device manager's interface lists. The functions that take a
 * class and a position build a DeviceInfoSet for each call, so a position is not tied to one
 * device from call to call. Both info functions go through ReadMember, which finds the member,
 * then its path, ids and name; the HID functions filter a listing by ids instead. Paths are copied
 * whole or refused, while names are cut to fit.
 */
#include "transport/device_enumeration.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/usb/win_types.h"

namespace transport {
namespace {

// Copies `text` terminated into `buffer`; false when it does not fit.
bool CopyWhole(std::string_view text, char* buffer, int length) {
  // The >= keeps a byte for the terminator: a 255-character path fits a buffer of 256, one of 256
  // characters does not. A refused buffer is left as it was.
  if (buffer == nullptr || length <= 0 || text.size() >= static_cast<size_t>(length)) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

void CopyCut(std::string_view text, char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  // With length 128 at most 127 characters are copied, and with length 1 the result is an empty
  // string. The check above keeps length - 1 from wrapping round at zero.
  const size_t n = std::min(text.size(), static_cast<size_t>(length) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::vector<platform::usb::DeviceInfo> HidMembers(int vendor_id, int product_id,
                                                  const DeviceManager& manager) {
  auto members = manager.ListInterfaces(platform::usb::kGuidHid);
  std::erase_if(members, [&](const platform::usb::DeviceInfo& d) {
    return d.descriptor.vendor_id != vendor_id || d.descriptor.product_id != product_id;
  });
  return members;
}

}  // namespace

int CountDeviceInterfaces(const Guid& interface_class, const DeviceManager& manager) {
  const DeviceInfoSet set(manager, interface_class);
  // The count is also the next position to ask for, so the loop ends at the first position the set
  // refuses; an empty class gives 0.
  int count = 0;
  while (set.EnumDeviceInterface(count)) ++count;
  return count;
}

int CountScannerUsbDevices(const DeviceManager& manager) {
  return CountDeviceInterfaces(platform::usb::kGuidCyUsb, manager) +
         CountDeviceInterfaces(platform::usb::kGuidWinUsbScanners, manager);
}

bool GetDeviceInterfacePath(int member, char* buffer, int length, const Guid& interface_class,
                            const DeviceManager& manager) {
  if (member < 0) return false;
  const DeviceInfoSet set(manager, interface_class);
  std::string path;
  if (!set.EnumDeviceInterface(member) || !set.GetDeviceInterfaceDetail(member, &path))
    return false;
  return CopyWhole(path, buffer, length);
}

int GetDeviceRegistryProperty(const DeviceInfoSet& set, int device, DeviceProperty property,
                              std::vector<uint8_t>* value) {
  value->clear();
  // A property that exists but has no bytes counts as missing, so that GetDeviceFriendlyName moves
  // on to the description instead of reporting an empty name.
  if (!set.GetDeviceRegistryProperty(device, property, value) || value->empty()) {
    value->clear();
    return 0;
  }
  return 1;
}

bool GetDeviceFriendlyName(const DeviceInfoSet& set, int member, char* buffer, int length) {
  std::vector<uint8_t> value;
  // The second lookup runs only when the first found nothing, so value holds whichever property
  // answered first.
  if (GetDeviceRegistryProperty(set, member, DeviceProperty::kFriendlyName, &value) == 0 &&
      GetDeviceRegistryProperty(set, member, DeviceProperty::kDeviceDescription, &value) == 0) {
    CopyCut(kFallbackFriendlyName, buffer, length);
    return false;
  }
  // The property holds a terminated string; stop at its first zero.
  const auto* text = reinterpret_cast<const char*>(value.data());
  // strnlen is bounded by the number of bytes read, so a property without a zero is not read past
  // its end.
  CopyCut(std::string_view(text, strnlen(text, value.size())), buffer, length);
  return true;
}

namespace {

// Reads member's path and ids; nullopt when it is missing or its path does
// not fit, else whether it has a friendly name.
std::optional<bool> ReadMember(const Guid& interface_class, int member, char* name, int name_length,
                               char* path, int path_length, uint16_t* vendor_id,
                               uint16_t* product_id, const DeviceManager& manager) {
  const DeviceInfoSet set(manager, interface_class);
  std::string device_path;
  // The path is the first thing written, and only after the member was found. Any failure up to
  // here therefore leaves the name, the path and the ids untouched.
  if (member < 0 || !set.EnumDeviceInterface(member) ||
      !set.GetDeviceInterfaceDetail(member, &device_path) ||
      !CopyWhole(device_path, path, path_length)) {
    return std::nullopt;
  }
  *product_id = ParseIdAfterMarker(device_path, kProductMarker);
  *vendor_id = ParseIdAfterMarker(device_path, kVendorMarker);
  // False from here still means that the member was read and has only the fallback name; callers
  // must keep it apart from nullopt.
  return GetDeviceFriendlyName(set, member, name, name_length);
}

}  // namespace

bool GetUsbDeviceInfo(const Guid& interface_class, int member, char* name, int name_length,
                      char* path, int path_length, uint16_t* vendor_id, uint16_t* product_id,
                      const DeviceManager& manager) {
  // The ids go through locals because ReadMember writes both without a null check, while callers
  // may pass null for either.
  uint16_t vid = 0;
  uint16_t pid = 0;
  const std::optional<bool> named = ReadMember(interface_class, member, name, name_length, path,
                                               path_length, &vid, &pid, manager);
  if (!named) return false;
  if (vendor_id != nullptr) *vendor_id = vid;
  if (product_id != nullptr) *product_id = pid;
  // False has two meanings for the caller: nothing was read, or everything was written but the
  // name is the fallback.
  return *named;
}

bool GetDeviceInterfaceInfo(const Guid& interface_class, int index, char* name, char* path,
                            int* vendor_id, int* product_id, const DeviceManager& manager) {
  uint16_t vid = 0;
  uint16_t pid = 0;
  // The caller passes no lengths, so its buffers must really hold kFriendlyNameChars and
  // kDevicePathChars bytes.
  const std::optional<bool> named = ReadMember(interface_class, index, name, kFriendlyNameChars,
                                               path, kDevicePathChars, &vid, &pid, manager);
  if (!named) return false;
  if (vendor_id != nullptr) *vendor_id = vid;
  if (product_id != nullptr) *product_id = pid;
  return *named;
}

int CountHidDevices(int vendor_id, int product_id, const DeviceManager& manager) {
  return static_cast<int>(HidMembers(vendor_id, product_id, manager).size());
}

int FindHidDeviceByPath(int vendor_id, int product_id, std::string_view path,
                        const DeviceManager& manager) {
  for (const auto& device : HidMembers(vendor_id, product_id, manager)) {
    // The comparison is exact, so a path that differs from the manager's only in letter case is
    // not found.
    if (DeviceManager::DevicePathOf(device) == path) return 1;
  }
  return 0;
}

bool RescanDeviceTree(DeviceManager& manager) { return manager.Reenumerate(); }

}  // namespace transport
