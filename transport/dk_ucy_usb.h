// CDkUCyUSB: the transport back end over the vendor library and its driver
// (CyUSB interface class). The dispatcher falls back to it when the generic
// back end cannot open a scanner. It opens a scanner by its position in the
// library's device list, checks vendor and product id, sends vendor control
// requests through the control endpoint and reads bulk data from entries 1
// and 2 of the endpoint list.
//
// Thread-safety: transfers may run on several threads at once; control
// requests are serialised (they share the control endpoint's setup); Open
// and Close wait for running transfers and are exclusive.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/usb/cy_usb_device.h"
#include "platform/usb/process_usb_host.h"
#include "transport/dk_usb_interface.h"

namespace transport {

class CDkUCyUSB final : public CDkUSBInterface {
 public:
  // Devices past this position in the library's list are never opened.
  static constexpr int kMaxDeviceIndex = 50;
  static constexpr uint32_t kControlTimeoutMs = 1000;

  explicit CDkUCyUSB(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager =
                                             platform::usb::ProcessDeviceManager());
  ~CDkUCyUSB() override;

  [[nodiscard]] int GetDeviceCount() override;
  [[nodiscard]] int Close() override;
  [[nodiscard]] int Open(int index, uint16_t product_id) override;
  [[nodiscard]] int ControlRead(uint8_t request, uint8_t* buffer, int length) override;
  [[nodiscard]] int ControlWrite(uint8_t request, const uint8_t* data, int length) override;
  [[nodiscard]] int BulkRead1(uint8_t* buffer, int length, int timeout_ms) override;
  [[nodiscard]] int BulkRead2(uint8_t* buffer, int length, int timeout_ms) override;
  [[nodiscard]] int ResetPipe1() override;
  [[nodiscard]] int ResetPipe2() override;
  void SetRequestParams(int a, int b) override;
  [[nodiscard]] int GetRequestParamA() override;
  [[nodiscard]] int GetRequestParamB() override;
  [[nodiscard]] const char* GetDevicePath() override;
  [[nodiscard]] DeviceHandle GetDeviceHandle() override;
  [[nodiscard]] uint16_t GetVendorId() override;
  [[nodiscard]] uint16_t GetProductId() override;
  [[nodiscard]] const char* GetFriendlyName() override;
  [[nodiscard]] bool DeviceGone() override { return gone_.load(); }

 private:
  [[nodiscard]] bool Usable() const;
  [[nodiscard]] int ControlTransfer(bool in, uint8_t request, int param, uint8_t* buffer,
                                    int length);
  [[nodiscard]] int BulkRead(int entry, uint8_t* buffer, int length, int timeout_ms);
  [[nodiscard]] int ResetPipe(int entry);
  // Notes a failed transfer on `ep`: the device is gone when the driver said
  // so. Always 0, the transfer's result.
  int Failed(const platform::usb::CCyUSBEndPoint& ep);

  const std::shared_ptr<platform::usb::DeviceManager> manager_;
  const WindowHandle owner_;
  mutable std::shared_mutex state_mutex_;  // exclusive for Open and Close
  std::mutex control_mutex_;               // the control endpoint's setup is shared
  std::unique_ptr<platform::usb::CCyUSBDevice> device_;
  std::atomic<int> device_count_{0};
  std::atomic<bool> gone_{false};
  std::atomic<int> request_param_a_{kInitialRequestParamA};
  std::atomic<int> request_param_b_{kInitialRequestParamB};
};

}  // namespace transport
