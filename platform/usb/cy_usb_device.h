// Vendor-library style device access in the shape the CyAPI back end uses:
// a device object for one driver's interface class that opens a member by
// its position in the class's list, a control endpoint that is set up
// (request, value, index) and then read or written, and an endpoint list
// whose entry 0 is the control endpoint followed by the device's endpoints
// in descriptor order.
//
// The device object registers its window for the class's device-interface
// notices at construction and for the open device's handle notices at Open,
// so the window learns when the device goes away.
//
// Thread-safety: none of its own. Open and Close must not run concurrently
// with transfers; transfers on different endpoints may run concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/cy_control_end_point.h"
#include "platform/usb/cy_usb_end_point.h"
#include "platform/usb/device_manager.h"

namespace platform::usb {

class CCyUSBDevice {
 public:
  // Looks at members of `interface_class`; with `open_on_create` opens
  // member 0 at once, as the vendor library does.
  CCyUSBDevice(std::shared_ptr<DeviceManager> manager, WindowHandle window,
               const Guid& interface_class, bool open_on_create = true);
  ~CCyUSBDevice();
  CCyUSBDevice(const CCyUSBDevice&) = delete;
  CCyUSBDevice& operator=(const CCyUSBDevice&) = delete;

  // Present members of the class (at most 255).
  uint8_t DeviceCount() const;
  // Closes any open device, then opens member `index`.
  bool Open(uint8_t index);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  uint16_t VendorID() const { return IsOpen() ? info_.descriptor.vendor_id : 0; }
  uint16_t ProductID() const { return IsOpen() ? info_.descriptor.product_id : 0; }
  const std::string& DevPath() const { return path_; }
  const std::string& FriendlyName() const { return friendly_name_; }
  DeviceHandle DevHandle() const { return IsOpen() ? file_->handle() : kInvalidDeviceHandle; }

  CCyControlEndPoint* ControlEndPt() const { return control_; }
  int EndPointCount() const { return static_cast<int>(endpoints_.size()); }
  // Entry 0 is the control endpoint; null outside the list.
  CCyUSBEndPoint* EndPoints(int i) const;

 private:
  std::shared_ptr<DeviceManager> manager_;
  WindowHandle window_;
  Guid interface_class_;
  NotificationRegistration class_notices_;
  NotificationRegistration handle_notices_;
  std::unique_ptr<DeviceFile> file_;
  DeviceInfo info_;
  std::string path_;
  std::string friendly_name_;
  std::vector<std::unique_ptr<CCyUSBEndPoint>> endpoints_;
  CCyControlEndPoint* control_ = nullptr;
};

}  // namespace platform::usb
