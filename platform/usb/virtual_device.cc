#include "platform/usb/virtual_device.h"

#include <limits>

namespace platform::usb {

TransferContext::TransferContext(VirtualDevice& device, Clock& clock, uint32_t timeout_ms,
                                 const std::atomic<bool>& unplugged,
                                 const std::atomic<uint64_t>& aborts)
    : device_(device),
      clock_(clock),
      timeout_ms_(timeout_ms),
      deadline_(timeout_ms == 0 ? std::numeric_limits<Millis>::max() : clock.NowMs() + timeout_ms),
      unplugged_(unplugged),
      aborts_(aborts),
      aborts_at_start_(aborts.load()) {}

TransferStatus TransferContext::WaitUntil(const std::function<bool()>& ready) const {
  std::unique_lock lock(device_.wait_mutex_);
  bool cancelled = false;
  bool gone = false;
  const bool got = clock_.WaitUntil(device_.wait_cv_, lock, deadline_, [&] {
    gone = unplugged_.load();
    cancelled = aborts_.load() != aborts_at_start_;
    return gone || cancelled || ready();
  });
  if (gone) return TransferStatus::kNoDevice;
  if (cancelled) return TransferStatus::kCancelled;
  return got ? TransferStatus::kOk : TransferStatus::kTimeout;
}

TransferResult VirtualDevice::OnControl(const SetupPacket&, std::span<uint8_t>,
                                        const TransferContext&) {
  return TransferResult::Fail(TransferStatus::kStall);
}

TransferResult VirtualDevice::OnBulkOut(uint8_t, std::span<const uint8_t>, const TransferContext&) {
  return TransferResult::Fail(TransferStatus::kStall);
}

TransferResult VirtualDevice::OnBulkIn(uint8_t, std::span<uint8_t>, const TransferContext&) {
  return TransferResult::Fail(TransferStatus::kStall);
}

void VirtualDevice::OnResetPipe(uint8_t) {}

void VirtualDevice::WakeWaiters() {
  std::lock_guard lock(wait_mutex_);
  wait_cv_.notify_all();
}

}  // namespace platform::usb
