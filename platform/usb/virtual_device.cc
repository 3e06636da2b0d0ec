#include "platform/usb/virtual_device.h"

#include <algorithm>

namespace platform::usb {

TransferContext::TransferContext(VirtualDevice& device, Clock& clock, uint32_t timeout_ms,
                                 const std::atomic<bool>& unplugged,
                                 const std::atomic<uint64_t>& aborts)
    : device_(device),
      clock_(clock),
      timeout_ms_(timeout_ms),
      deadline_(timeout_ms == 0 ? kNoDeadline : clock.NowMs() + timeout_ms),
      unplugged_(unplugged),
      aborts_(aborts),
      aborts_at_start_(aborts.load()) {}

bool TransferContext::Ended() const {
  return unplugged_.load() || aborts_.load() != aborts_at_start_;
}

TransferStatus TransferContext::EndStatus() const {
  return unplugged_.load() ? TransferStatus::kNoDevice : TransferStatus::kCancelled;
}

TransferStatus TransferContext::WaitUntil(std::unique_lock<std::mutex>& lock,
                                          const std::function<bool()>& ready,
                                          Millis deadline) const {
  // Waiting with any other lock would leave the device's wake-ups unheard.
  if (lock.mutex() != &device_.state_mutex_ || !lock.owns_lock()) return TransferStatus::kInvalid;
  bool got = false;
  clock_.WaitUntil(device_.state_cv_, lock, std::min(deadline, deadline_), [&] {
    if (Ended()) return true;
    got = ready();
    return got;
  });
  if (Ended()) return EndStatus();
  if (got) return TransferStatus::kOk;
  // The device's own time came first (or with the timeout): its answer is
  // in time.
  if (deadline != kNoDeadline && clock_.NowMs() >= deadline) return TransferStatus::kOk;
  return TransferStatus::kTimeout;
}

TransferStatus TransferContext::SleepUntil(std::unique_lock<std::mutex>& lock,
                                           Millis deadline) const {
  return WaitUntil(
      lock, [] { return false; }, deadline);
}

TransferStatus TransferContext::WaitUntil(const std::function<bool()>& ready) const {
  while (true) {
    uint64_t generation = 0;
    {
      std::lock_guard lock(device_.wait_mutex_);
      generation = device_.wake_generation_;
    }
    if (Ended()) return EndStatus();
    // No lock of the base is held here: `ready` may take the device's own
    // lock while another thread wakes waiters under it.
    if (ready()) return TransferStatus::kOk;
    std::unique_lock lock(device_.wait_mutex_);
    const bool woke = clock_.WaitUntil(device_.wait_cv_, lock, deadline_, [&] {
      return Ended() || device_.wake_generation_ != generation;
    });
    if (!woke) {
      lock.unlock();
      if (Ended()) return EndStatus();
      return ready() ? TransferStatus::kOk : TransferStatus::kTimeout;
    }
  }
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

std::vector<CompatibleDriver> VirtualDevice::CompatibleDrivers() const {
  return DefaultCompatibleDrivers(Descriptor().binding);
}

Clock& VirtualDevice::clock() const {
  Clock* clock = clock_.load();
  return clock != nullptr ? *clock : SystemClock();
}

Millis VirtualDevice::Now() const { return clock().NowMs(); }

void VirtualDevice::WakeWaiters() {
  {
    std::lock_guard lock(wait_mutex_);
    ++wake_generation_;
  }
  wait_cv_.notify_all();
  state_cv_.notify_all();
}

void VirtualDevice::WakeForBus() {
  { std::lock_guard lock(state_mutex_); }
  WakeWaiters();
}

}  // namespace platform::usb
