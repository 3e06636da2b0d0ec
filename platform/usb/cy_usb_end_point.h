// One endpoint of a device opened through the vendor-library layer
// (cy_usb_device.h): transfers in its own direction with its own timeout, abort and
// reset. Transfers on different endpoints may run concurrently.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/usb/usb_host.h"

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

}  // namespace platform::usb
