// CDkUSmartUSB: the transport that sensor code holds. It owns exactly one
// back end and forwards to it; when Open fails on the generic back end it
// tries the vendor-library back end with the same index and product id, and
// stays on it for the rest of its life once that succeeds. So one scanner
// works with whichever driver the system has bound to it.
//
// Request parameters are not forwarded: SetRequestParams does nothing and
// both getters return 1, so every control request keeps the back ends'
// construction values.
//
// Thread-safety: operations may run on several threads at once; the swap of
// back end inside Open waits for running operations to finish.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/usb/process_usb_host.h"
#include "transport/dk_usb_interface.h"

namespace transport {

class CDkUSmartUSB : public CDkUSBInterface {
 public:
  // use_winusb non-zero: start on the generic back end (what every model
  // transport passes); zero: start on the vendor-library back end.
  CDkUSmartUSB(WindowHandle owner, int use_winusb,
               std::shared_ptr<platform::usb::DeviceManager> manager =
                   platform::usb::ProcessDeviceManager());
  ~CDkUSmartUSB() override;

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
  [[nodiscard]] bool DeviceGone() override;

  // 1 while the back end is the generic one made by the constructor.
  [[nodiscard]] int UsesWinUsb() const { return use_winusb_; }

 protected:
  // Runs `call` on the back end under the shared lock; `missing` without one.
  template <typename Result, typename Call>
  Result Forward(Result missing, Call call) {
    std::shared_lock lock(backend_mutex_);
    return backend_ ? call(*backend_) : missing;
  }

 private:
  const std::shared_ptr<platform::usb::DeviceManager> manager_;
  const WindowHandle owner_;
  std::mutex open_mutex_;                    // one Open (and fallback) at a time
  mutable std::shared_mutex backend_mutex_;  // exclusive only to swap back ends
  std::unique_ptr<CDkUSBInterface> backend_;
  std::atomic<int> use_winusb_;
};

}  // namespace transport
