// Generic-driver access to one opened device file, in the shape the WinUSB
// back end uses: device speed, interface and pipe queries, per-pipe
// timeouts, control transfers, pipe reads, pipe abort and reset.
//
// Each call reports success as a bool; LastStatus() tells why the last
// failed transfer on this thread's call failed.
//
// Thread-safety: transfers may run concurrently on different pipes; the
// file must outlive the interface.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/usb/device_manager.h"

namespace platform::usb {

struct UsbInterfaceDescriptor {
  uint8_t alternate_setting = 0;
  uint8_t endpoint_count = 0;
};

struct PipeInformation {
  EndpointType pipe_type = EndpointType::kBulk;
  uint8_t pipe_id = 0;  // endpoint address
  uint16_t maximum_packet_size = 0;
};

class WinUsbInterface {
 public:
  // Default timeout of the default pipe, as the generic driver sets it.
  static constexpr uint32_t kDefaultControlTimeoutMs = 5000;

  // Null when the file's device is already gone.
  static std::unique_ptr<WinUsbInterface> Initialize(DeviceFile& file);
  explicit WinUsbInterface(DeviceFile& file) : file_(file) {}

  bool QueryDeviceSpeed(uint8_t* speed) const;
  bool QueryInterfaceSettings(uint8_t alternate, UsbInterfaceDescriptor* out) const;
  bool QueryPipe(uint8_t alternate, uint8_t index, PipeInformation* out) const;
  // PIPE_TRANSFER_TIMEOUT: 0 waits without limit.
  bool SetPipeTransferTimeout(uint8_t pipe, uint32_t timeout_ms);
  bool ReadPipe(uint8_t pipe, std::span<uint8_t> buffer, uint32_t* transferred);
  bool ControlTransfer(const SetupPacket& setup, std::span<uint8_t> buffer, uint32_t* transferred);
  bool AbortPipe(uint8_t pipe);
  bool ResetPipe(uint8_t pipe);
  static TransferStatus LastStatus();

 private:
  std::atomic<uint32_t>& TimeoutOf(uint8_t pipe);

  DeviceFile& file_;
  std::array<std::atomic<uint32_t>, 32> pipe_timeouts_{};
};

}  // namespace platform::usb
