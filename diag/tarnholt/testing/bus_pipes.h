// BusPipes: TarnholtPipes over one device of a simulated bus (the device's
// IN pipe 0x81 and OUT pipe 0x02), for tests of the Tarnholt transactions
// against the virtual scanner. A read or write is 0 only when the whole
// length moved: -97 for a failed or short read, -98 for a failed or short
// write.
#pragma once

#include <cstdint>
#include <memory>

#include "diag/tarnholt/tarnholt_pipes.h"
#include "platform/usb/usb_host.h"

namespace diag::tarnholt::testing {

class BusPipes final : public TarnholtPipes {
 public:
  static constexpr uint32_t kTimeoutMs = 10000;

  explicit BusPipes(std::unique_ptr<platform::usb::UsbDeviceHandle> handle)
      : handle_(std::move(handle)) {}

  int SendBytes(const unsigned char* data, int length) override;
  int ReceiveBytes(unsigned char* buffer, int length) override;
  void ResetReadPipe() override;
  CISMutex& TransferLock() override { return lock_; }

  int resets() const { return resets_; }

 private:
  std::unique_ptr<platform::usb::UsbDeviceHandle> handle_;
  CISMutex lock_;
  int resets_ = 0;
};

}  // namespace diag::tarnholt::testing
