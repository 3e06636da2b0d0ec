// CDkUWinUSB: the transport back end over the generic (WinUSB-style)
// driver. It finds a scanner as a member of the scanners' generic-driver
// interface class, opens its device path, checks vendor and product id,
// discovers the bulk pipes and carries control requests and bulk reads. It
// registers the owner window for handle notices, so the hot-plug window
// learns when this device goes away.
//
// Pipes: BulkRead1 reads the first bulk IN pipe in descriptor order and
// BulkRead2 the second; a device with a single bulk IN pipe serves both,
// and reads of that shared pipe are then serialised so one cannot take the
// other's data halfway through.
//
// Thread-safety: transfers may run on several threads at once (on different
// pipes, or serialised on a shared one); Open and Close wait for running
// transfers to finish and are exclusive.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/usb/device_manager.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/win_usb.h"
#include "transport/dk_usb_interface.h"

namespace transport {

class CDkUWinUSB final : public CDkUSBInterface {
 public:
  // Longest device path and friendly name the back end keeps.
  static constexpr size_t kMaxPathChars = 255;
  static constexpr size_t kMaxNameChars = 127;

  explicit CDkUWinUSB(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager =
                                              platform::usb::ProcessDeviceManager());
  ~CDkUWinUSB() override;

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

  // Pipe ids found by the last Open (for diagnostics and tests).
  uint8_t pipe1() const { return pipe1_; }
  uint8_t pipe2() const { return pipe2_; }
  uint8_t out_pipe() const { return out_pipe_; }

 private:
  [[nodiscard]] int LookupDevice(int index);
  [[nodiscard]] int OpenPath(const std::string& path);
  [[nodiscard]] int OpenMember(int index, uint16_t product_id);
  void DiscoverPipes();
  void CloseLocked();
  [[nodiscard]] int ControlTransfer(uint8_t request_type, uint8_t request, int param,
                                    uint8_t* buffer, int length);
  [[nodiscard]] int BulkRead(uint8_t pipe, uint8_t* buffer, int length, int timeout_ms);
  [[nodiscard]] int ResetPipe(uint8_t pipe);
  // Notes a failed transfer of this thread: the device is gone when the
  // driver said so. Always 0, the transfer's result.
  int Failed();

  const std::shared_ptr<platform::usb::DeviceManager> manager_;
  const WindowHandle owner_;
  // Exclusive for Open and Close, shared for transfers.
  mutable std::shared_mutex state_mutex_;
  std::unique_ptr<platform::usb::DeviceFile> file_;
  std::unique_ptr<platform::usb::WinUsbInterface> winusb_;
  platform::usb::NotificationRegistration notification_;
  std::atomic<uint8_t> request_param_a_{kInitialRequestParamA};
  std::atomic<uint8_t> request_param_b_{kInitialRequestParamB};
  std::atomic<uint8_t> pipe1_{0};
  std::atomic<uint8_t> pipe2_{1};
  std::atomic<uint8_t> out_pipe_{1};
  std::mutex shared_pipe_mutex_;  // serialises reads when both map to one pipe
  std::string device_path_;
  std::string friendly_name_;
  std::atomic<bool> gone_{false};
  std::atomic<uint16_t> vendor_id_{0};
  std::atomic<uint16_t> product_id_{0};
};

}  // namespace transport
