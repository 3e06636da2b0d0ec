// The USB transport of the first scanner family: a device of the CyUSB
// driver class opened by its position in the class's list, frames read from
// a bulk IN endpoint of its endpoint list, and vendor control requests.
// It works through the vendor-library layer of platform/usb
// (CCyUSBDevice, CCyControlEndPoint, CCyUSBEndPoint), over whichever USB
// host the device manager carries (libusb, or the simulated bus in tests).
//
// Vendor requests take wValue and wIndex from two configuration words: the
// low nibble is the value, the next nibble the index. With the defaults a
// request out carries value 1 and index 0 (word 0x01), a request in value 2
// and index 8 (word 0x82).
//
// Results: -791 no device index; -1 the device does not open; -143 a
// transfer on a closed device; -97 a bulk read or control-in transfer that
// failed, a bulk read that delivered fewer bytes than asked; -98 a failed
// control-out transfer or a short endpoint-1 read; -146 an endpoint read
// on a closed device or from an endpoint position the device does not have.
// A control-in reply shorter than asked is still a success: the rest of the
// buffer is zeroed, so no stale bytes pass for the device's answer.
//
// Waits (Shutdown's polling of the transfer lock) and transfer time-outs run
// on the host's clock.
//
// Thread-safety: the transfer lock serialises every transfer of one device
// with its open and close; transfers of different devices run in parallel.
// The enumeration functions share one process-wide object behind a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "diag/common/is_device_control.h"
#include "diag/common/is_mutex.h"
#include "platform/usb/cy_usb_device.h"
#include "platform/usb/process_usb_host.h"

namespace diag {

class ISDeviceUSB_CyUSB : public ISDeviceControl {
 public:
  static constexpr uint32_t kDefaultControlTimeoutMs = 1000;
  static constexpr uint32_t kHighSpeedBulkTimeoutMs = 500;
  static constexpr uint32_t kFullSpeedBulkTimeoutMs = 6000;
  static constexpr uint32_t kEndpoint1TimeoutMs = 500;
  static constexpr int kShutdownTries = 100;
  static constexpr uint32_t kShutdownTryPauseMs = 100;

  explicit ISDeviceUSB_CyUSB(std::shared_ptr<platform::usb::DeviceManager> manager =
                                 platform::usb::ProcessDeviceManager());
  ~ISDeviceUSB_CyUSB() override;

  IISUniversalControl* Open() override;
  bool Close() override;
  // Gives a running transfer up to about 10 s to end, then closes; the
  // device is free afterwards.
  void Shutdown() override;
  bool Acquire(uintptr_t owner) override { return AcquireOwner(owner); }
  bool Release(uintptr_t owner) override { return ReleaseOwner(owner); }
  bool IsOpen() override { return device_open_.load(); }
  bool IsAcquired() override { return HasOwner(); }
  int BulkRead(unsigned char* buffer, int length) override;
  int ControlTx(int request_type, int request, int value, int index, const unsigned char* data,
                int length) override;
  int VendorTx(int request, const unsigned char* data, int length) override;
  int ControlRx(int request_type, int request, int value, int index, unsigned char* buffer,
                int length) override;
  int VendorRx(int request, unsigned char* buffer, int length) override;
  int ReadEndpoint1(unsigned char* buffer, int length) override;

  // 0, -791 without a device index, -1 when the device does not open.
  int OpenDevice();

  void SetDeviceIndex(int index) { device_index_ = index; }
  int DeviceIndex() const { return device_index_; }
  void SetControlTimeouts(uint32_t in_ms, uint32_t out_ms) {
    control_in_timeout_ms_ = in_ms;
    control_out_timeout_ms_ = out_ms;
  }
  uint32_t ControlInTimeout() const { return control_in_timeout_ms_; }
  uint32_t ControlOutTimeout() const { return control_out_timeout_ms_; }
  // Position of the bulk IN endpoint in the endpoint list (entry 0 is the
  // control endpoint).
  void SetBulkInEndpointIndex(int index) { bulk_in_index_ = index; }
  int BulkInEndpointIndex() const { return bulk_in_index_; }
  void SetRequestWords(int in_word, int out_word) {
    in_word_ = in_word;
    out_word_ = out_word;
  }
  int InWord() const { return in_word_; }
  int OutWord() const { return out_word_; }
  int EndpointCount() const { return endpoint_count_; }
  platform::Clock& clock() const { return clock_; }

 private:
  // The transfer's control endpoint, set up for one request; null when the
  // device cannot carry control transfers now. Transfer lock held.
  platform::usb::CCyControlEndPoint* ControlEndpoint();
  void CloseLocked();

  std::shared_ptr<platform::usb::DeviceManager> manager_;
  platform::Clock& clock_;
  int device_index_ = -1;
  uint32_t control_in_timeout_ms_ = kDefaultControlTimeoutMs;
  uint32_t control_out_timeout_ms_ = kDefaultControlTimeoutMs;
  int bulk_in_index_ = 2;
  int in_word_ = 0x82;
  int out_word_ = 0x01;
  CISMutex transfer_lock_;
  std::unique_ptr<platform::usb::CCyUSBDevice> device_;  // guarded by transfer_lock_
  int endpoint_count_ = 0;                               // guarded by transfer_lock_
  std::atomic<bool> device_open_{false};
};

// The process-wide enumeration object of the CyUSB driver class, for the
// first family's enumerator (which uses it from one thread).

// Creates the object over `manager` when there is none; closes a device it
// has open. 0, or -793 when it cannot be created.
int OpenCyUsbEnumerator(
    std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager());
// Destroys the object (the enumerator does so after its walk).
void CloseCyUsbEnumerator();
// Vendor and product id of the device at `index`: 0; -786 past the last
// device; -1 without the enumeration object; -146 (outputs zeroed) for a
// present device that does not open, whose product id 0 names no model.
int GetCyUsbDeviceInfo(int index, int* vendor_id, int* product_id);
// A copy of the device path at `index`; none without the enumeration object,
// past the last device or when the device does not open.
std::optional<std::string> GetCyUsbDevicePath(int index);

}  // namespace diag
