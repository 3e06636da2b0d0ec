// One endpoint of a device opened through the vendor-library layer
// (cy_usb_device.h): transfers in its own direction with its own timeout, abort and
// reset. Transfers on different endpoints may run concurrently.
//
// Besides the blocking XferData, a transfer can run asynchronously:
// BeginDataXfer starts it and returns its context, WaitForXfer waits for it
// with a timeout on the host's clock, FinishDataXfer collects it (and frees
// the context), and Abort ends every transfer outstanding on the endpoint.
// A context not finished is cancelled when the endpoint goes.
//
// A transfer begun with a device time-out carries it to the device, as
// XferData does with the endpoint's timeout: it ends by itself (kTimeout)
// when the device has not answered within that time of its own, and
// FinishDataXfer alone is the wait. A timed WaitForXfer also counts the time
// the host takes to run the transfer's thread, which on a busy machine can
// outlast the time-out while the device's answer is waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/async_transfer.h"
#include "platform/usb/usb_host.h"

namespace platform::usb {

class CCyUSBEndPoint {
 public:
  static constexpr uint32_t kDefaultTimeoutMs = 10000;
  CCyUSBEndPoint(UsbDeviceHandle& device, EndpointDescriptor descriptor,
                 Clock& clock = SystemClock())
      : device_(device), descriptor_(descriptor), clock_(clock) {}
  virtual ~CCyUSBEndPoint();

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
  // Starts a transfer of `length` bytes in the endpoint's direction with the
  // device time-out `device_timeout_ms` (0: none, it runs until it completes
  // or is aborted); null when it cannot start (bad arguments, the control
  // endpoint).
  AsyncTransfer* BeginDataXfer(uint8_t* buffer, long length, uint32_t device_timeout_ms = 0);
  // True when the transfer completed within `timeout_ms`.
  bool WaitForXfer(AsyncTransfer* context, uint32_t timeout_ms);
  // Waits for the transfer to end, sets `length` to the bytes moved and
  // frees the context; true when it completed without error.
  bool FinishDataXfer(uint8_t* buffer, long& length, AsyncTransfer* context);
  // Ends the transfers waiting on the endpoint, started ones included.
  bool Abort();
  bool Reset();
  TransferStatus last_status() const { return last_status_; }

 protected:
  UsbDeviceHandle& device_;
  std::atomic<TransferStatus> last_status_{TransferStatus::kOk};

 private:
  const EndpointDescriptor descriptor_;
  Clock& clock_;
  std::atomic<uint32_t> timeout_ms_{kDefaultTimeoutMs};
  std::mutex xfers_mutex_;
  std::vector<std::unique_ptr<AsyncTransfer>> xfers_;  // begun, not finished
  std::atomic<long> xfer_size_{0};
};

}  // namespace platform::usb
