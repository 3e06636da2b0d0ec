/*
 * Keeps the attached devices in one vector behind one lock, and settles a device's instance when
 * it arrives. Callers get copies, so an entry they hold outlives its removal.
 */
#include "platform/usb/attachment_table.h"

#include <algorithm>
#include <string>

namespace platform::usb {

DeviceInfo AttachmentTable::Attach(DeviceInfo info) {
  std::lock_guard lock(mutex_);
  for (const DeviceInfo& d : present_) {
    if (d.id == info.id) return d;
  }
  const DeviceDescriptor& desc = info.descriptor;
  // Compares with the instances in use, not the serials. With serial A1, ids 4 and 7 get A1 and
  // A1&7; once 4 leaves, id 9 gets plain A1 while 7 keeps its own.
  const bool taken = std::any_of(present_.begin(), present_.end(), [&](const DeviceInfo& d) {
    return d.descriptor.vendor_id == desc.vendor_id && d.descriptor.product_id == desc.product_id &&
           d.instance == desc.serial;
  });
  if (desc.serial.empty()) {
    info.instance = "port" + std::to_string(info.id);
  } else if (taken) {
    info.instance = desc.serial + "&" + std::to_string(info.id);
  } else {
    info.instance = desc.serial;
  }
  present_.push_back(info);
  return info;
}

std::optional<DeviceInfo> AttachmentTable::Detach(DeviceId id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(present_.begin(), present_.end(),
                         [id](const DeviceInfo& d) { return d.id == id; });
  if (it == present_.end()) return std::nullopt;
  // Moved out first, because erase invalidates the iterator.
  DeviceInfo info = std::move(*it);
  present_.erase(it);
  return info;
}

std::optional<DeviceInfo> AttachmentTable::Find(DeviceId id) const {
  std::lock_guard lock(mutex_);
  for (const DeviceInfo& d : present_) {
    if (d.id == id) return d;
  }
  return std::nullopt;
}

std::vector<DeviceInfo> AttachmentTable::Present() const {
  std::lock_guard lock(mutex_);
  return present_;
}

}  // namespace platform::usb
