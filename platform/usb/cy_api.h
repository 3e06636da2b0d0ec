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

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/device_manager.h"

namespace platform::usb {

class CCyUSBEndPoint {
 public:
  static constexpr uint32_t kDefaultTimeoutMs = 10000;
  CCyUSBEndPoint(UsbDeviceHandle& device, EndpointDescriptor descriptor)
      : device_(device), descriptor_(descriptor) {}
  virtual ~CCyUSBEndPoint() = default;

  uint8_t address() const { return descriptor_.address; }
  bool is_in() const { return descriptor_.IsIn(); }
  EndpointType type() const { return descriptor_.type; }
  void SetTimeout(uint32_t timeout_ms) { timeout_ms_ = timeout_ms; }
  uint32_t timeout() const { return timeout_ms_; }
  void SetXferSize(long size) { xfer_size_ = size; }
  long xfer_size() const { return xfer_size_; }
  // Moves up to `length` bytes in the endpoint's direction; `length` then
  // holds how many moved. True when the transfer completed (perhaps short).
  virtual bool XferData(uint8_t* buffer, long& length);
  bool Abort();
  bool Reset();
  TransferStatus last_status() const { return last_status_; }

 protected:
  UsbDeviceHandle& device_;
  std::atomic<TransferStatus> last_status_{TransferStatus::kOk};

 private:
  const EndpointDescriptor descriptor_;
  std::atomic<uint32_t> timeout_ms_{kDefaultTimeoutMs};
  std::atomic<long> xfer_size_{0};
};

class CCyControlEndPoint final : public CCyUSBEndPoint {
 public:
  enum class Target : uint8_t { kDevice = 0, kInterface = 1, kEndpoint = 2 };
  enum class ReqType : uint8_t { kStandard = 0, kClass = 1, kVendor = 2 };
  explicit CCyControlEndPoint(UsbDeviceHandle& device)
      : CCyUSBEndPoint(device, {0x00, EndpointType::kControl, 64}) {}

  Target target = Target::kDevice;
  ReqType req_type = ReqType::kVendor;
  uint8_t req_code = 0;
  uint16_t value = 0;
  uint16_t index = 0;

  bool Read(uint8_t* buffer, long& length);
  bool Write(uint8_t* buffer, long& length);
  // Direction comes from Read or Write; XferData alone writes.
  bool XferData(uint8_t* buffer, long& length) override { return Write(buffer, length); }

 private:
  bool Transfer(bool in, uint8_t* buffer, long& length);
};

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
