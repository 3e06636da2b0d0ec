// A device that lives on the simulated bus (simulated_bus.h).
//
// A virtual device declares its descriptors and answers the requests that
// reach it; the bus validates requests, records them and injects faults
// before they arrive here, so a device only plays its protocol. Every
// handler gets a TransferContext: a device that has nothing to send yet
// waits on it, and the wait ends when the data is ready, the transfer times
// out (on the bus's Clock), the pipe is aborted or the device is unplugged.
//
// Thread-safety: handlers may run concurrently on different endpoints, so a
// device guards its own state with its own lock. After changing state that a
// waiting transfer tests, release that lock and call WakeWaiters().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "platform/clock.h"
#include "platform/usb/usb_types.h"

namespace platform::usb {

class VirtualDevice;

class TransferContext {
 public:
  TransferContext(VirtualDevice& device, Clock& clock, uint32_t timeout_ms,
                  const std::atomic<bool>& unplugged, const std::atomic<uint64_t>& aborts);
  uint32_t timeout_ms() const { return timeout_ms_; }
  // Blocks until `ready()` holds (kOk), the timeout passes (kTimeout; a
  // timeout of 0 waits without limit), the pipe is aborted (kCancelled) or
  // the device is unplugged (kNoDevice). `ready` runs under the device's
  // wait lock and may take the device's own lock.
  TransferStatus WaitUntil(const std::function<bool()>& ready) const;

 private:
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
  // bytes at most) and return how many bytes were produced.
  virtual TransferResult OnControl(const SetupPacket& setup, std::span<uint8_t> data,
                                   const TransferContext& context);
  virtual TransferResult OnBulkOut(uint8_t endpoint, std::span<const uint8_t> data,
                                   const TransferContext& context);
  virtual TransferResult OnBulkIn(uint8_t endpoint, std::span<uint8_t> buffer,
                                  const TransferContext& context);
  virtual void OnResetPipe(uint8_t endpoint);

 protected:
  // Lets waiting transfers test their condition again.
  void WakeWaiters();

 private:
  friend class TransferContext;
  friend class SimulatedBus;
  std::mutex wait_mutex_;
  std::condition_variable_any wait_cv_;
};

}  // namespace platform::usb
