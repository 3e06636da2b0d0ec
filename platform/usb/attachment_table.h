// The devices a host has attached now, and the instance part of their
// device paths.
//
// A device path ends in an instance part that must name one attachment: two
// scanners with the same serial (a batch programmed alike, or none at all)
// must still get two paths, or opening the second would open the first. The
// instance part is the serial when no present device with the same ids uses
// it, else the serial followed by "&" and the attachment id; a device
// without a serial gets "port" and its attachment id. It is given once, at
// arrival, so a device's path never changes while it is attached, and its
// removal notice carries the path its arrival and enumeration carried.
//
// Both hosts keep one, which is what makes their paths, enumeration and
// notices agree.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/usb/usb_types.h"

namespace platform::usb {

class AttachmentTable {
 public:
  // Records `info` as present and returns it with its instance part. An id
  // already present keeps the entry it has.
  DeviceInfo Attach(DeviceInfo info);
  // The entry of a device that left; nullopt when it was not present.
  std::optional<DeviceInfo> Detach(DeviceId id);
  std::optional<DeviceInfo> Find(DeviceId id) const;
  // Present devices in arrival order.
  std::vector<DeviceInfo> Present() const;

 private:
  mutable std::mutex mutex_;
  std::vector<DeviceInfo> present_;
};

}  // namespace platform::usb
