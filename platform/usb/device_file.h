// A device path opened for I/O, as a device manager hands it out: holds the
// device's exclusive claim and its handle number until destroyed.
#pragma once

#include <memory>
#include <string>

#include "platform/usb/usb_host.h"
#include "platform/usb/win_types.h"

namespace platform::usb {

class DeviceFile {
 public:
  DeviceFile(std::unique_ptr<UsbDeviceHandle> device, DeviceHandle handle, std::string path)
      : device_(std::move(device)), handle_(handle), path_(std::move(path)) {}
  DeviceHandle handle() const { return handle_; }
  const std::string& path() const { return path_; }
  UsbDeviceHandle& device() const { return *device_; }

 private:
  std::unique_ptr<UsbDeviceHandle> device_;
  DeviceHandle handle_;
  std::string path_;
};

}  // namespace platform::usb
