// A device that lives on the simulated bus (simulated_bus.h).
//
// A virtual device declares its descriptors and answers the requests that
// reach it; the bus validates requests, records them and injects faults
// before they arrive here, so a device only plays its protocol. Every
// handler gets a TransferContext: a device that has nothing to send yet
// waits on it, and the wait ends when the data is ready, the transfer times
// out (on the bus's Clock), the pipe is aborted or the device is unplugged.
//
// Device state and its lock: a device keeps its state behind the one lock
// the base offers (Lock()) and waits with
//   std::unique_lock lock(Lock());
//   ctx.WaitUntil(lock, [&] { return frame_ready_; }, deadline);
// The predicate runs with that lock held, and the wait releases it while it
// sleeps, so there is exactly one lock to think about. After changing state
// under Lock(), call WakeWaiters() (with or without the lock held).
//
// Time: Now() is the bus's clock once the device is plugged in (the system
// clock before), so a device can stamp events ("status rises 2 s after the
// press") and wait until a time of its own (a frame period, an EEPROM write
// cycle) with WaitUntil's deadline or SleepUntil. On FakeClock such waits
// cost a few real milliseconds.
//
// The older form WaitUntil(ready) is kept for devices that guard their state
// with a mutex of their own: `ready` then runs with no lock of the base held,
// so it may take that mutex, and WakeWaiters() may be called under it.
//
// Thread-safety: handlers may run concurrently on different endpoints.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <span>

#include "platform/clock.h"
#include "platform/usb/usb_types.h"

namespace platform::usb {

class VirtualDevice;

// "No deadline of the device's own": only the transfer's timeout, an abort
// or an unplug end the wait.
inline constexpr Millis kNoDeadline = std::numeric_limits<Millis>::max();

class TransferContext {
 public:
  TransferContext(VirtualDevice& device, Clock& clock, uint32_t timeout_ms,
                  const std::atomic<bool>& unplugged, const std::atomic<uint64_t>& aborts);
  uint32_t timeout_ms() const { return timeout_ms_; }
  // When the transfer times out on the bus clock (kNoDeadline: never).
  Millis deadline() const { return deadline_; }
  Millis Now() const { return clock_.NowMs(); }

  // Waits with `lock` (holding the device's Lock()) until `ready()` holds or
  // the device's own `deadline` comes (both kOk: test again under the lock
  // to tell which), the transfer's timeout passes (kTimeout), the pipe is
  // aborted (kCancelled) or the device is unplugged (kNoDevice). `ready`
  // runs with the lock held; the lock is held again on return. kInvalid
  // when `lock` does not hold the device's Lock().
  TransferStatus WaitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
                           Millis deadline = kNoDeadline) const;
  // Waits until the bus clock reaches `deadline`: kOk then, or the outcome
  // that ended the transfer first.
  TransferStatus SleepUntil(std::unique_lock<std::mutex>& lock, Millis deadline) const;

  // Older form for devices with a lock of their own: `ready` runs with no
  // lock of the base held and may take the device's own lock. Returns kOk
  // when it holds, else as above.
  TransferStatus WaitUntil(const std::function<bool()>& ready) const;

  // True once the transfer's pipe was aborted or the device unplugged.
  bool Ended() const;

 private:
  TransferStatus EndStatus() const;

  VirtualDevice& device_;
  Clock& clock_;
  const uint32_t timeout_ms_;
  const Millis deadline_;
  const std::atomic<bool>& unplugged_;
  const std::atomic<uint64_t>& aborts_;
  const uint64_t aborts_at_start_;
};

class VirtualDevice {
 public:
  virtual ~VirtualDevice() = default;
  virtual DeviceDescriptor Descriptor() const = 0;
  // Default pipe. For a device-to-host request fill `data` (setup.length
  // bytes at most) and return how many bytes were produced. The buffer is
  // the bus's scratch: only the bytes reported reach the host.
  virtual TransferResult OnControl(const SetupPacket& setup, std::span<uint8_t> data,
                                   const TransferContext& context);
  virtual TransferResult OnBulkOut(uint8_t endpoint, std::span<const uint8_t> data,
                                   const TransferContext& context);
  virtual TransferResult OnBulkIn(uint8_t endpoint, std::span<uint8_t> buffer,
                                  const TransferContext& context);
  virtual void OnResetPipe(uint8_t endpoint);
  // The compatible-driver list a host system shows for the device; by
  // default the one its binding implies (DefaultCompatibleDrivers: the
  // kit's scanners carry the maker's driver). Called without any lock held.
  virtual std::vector<CompatibleDriver> CompatibleDrivers() const;

  // The bus clock's time (the system clock's before the first Plug).
  Millis Now() const;
  // The clock the device's waits run on.
  Clock& clock() const;

 protected:
  // The device's state lock; the one WaitUntil(lock, ...) waits with.
  std::mutex& Lock() const { return state_mutex_; }
  // Lets waiting transfers test their condition again. Call after changing
  // state; holding Lock() or a lock of the device's own is fine.
  void WakeWaiters();

 private:
  friend class TransferContext;
  friend class SimulatedBus;
  // The bus ends waits (abort, unplug): taking the state lock first makes
  // sure no waiter is between testing its predicate and sleeping.
  void WakeForBus();
  void AttachClock(Clock& clock) { clock_ = &clock; }

  mutable std::mutex state_mutex_;
  mutable std::condition_variable_any state_cv_;
  // The older form waits on its own mutex for a change of generation, so
  // its `ready` never runs under a lock the device's wake-up needs.
  std::mutex wait_mutex_;
  std::condition_variable_any wait_cv_;
  uint64_t wake_generation_ = 0;  // guarded by wait_mutex_
  std::atomic<Clock*> clock_{nullptr};
};

}  // namespace platform::usb
