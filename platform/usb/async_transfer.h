// One bulk transfer started now and finished later: what overlapped reads
// and writes of pipe files and the vendor library's begin/wait/finish
// transfers are made of.
//
// The transfer runs on a thread of its own; the starter waits for it with a
// timeout on the host's clock (Wait), may end it (Cancel: an abort of its
// pipe, so it reports kCancelled), and collects the outcome (Finish).
// Destroying a transfer that still runs cancels it first, so the caller's
// buffer is never written after the transfer is gone.
//
// A transfer started with a device time-out carries that time-out to the
// device, as a pipe file's overlapped I/O does: it ends by itself with
// kTimeout when the device has not answered within that time of its own,
// counted from when the transfer reached it, and Finish alone waits for it.
// Time the host takes to get the transfer's thread running is not the
// device's: a starter's own timed Wait would count it, and a busy machine
// can take longer than a short time-out to run a new thread.
//
// Thread-safety: Wait, Done and Cancel may be called from any thread; the
// buffer must outlive the transfer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/usb/usb_host.h"

namespace platform::usb {

class AsyncTransfer {
 public:
  // Starts a transfer on `endpoint` (direction from bit 7) of `data`, with
  // the device time-out `device_timeout_ms` (0: none, the transfer waits
  // for its device until it answers or is cancelled).
  AsyncTransfer(UsbDeviceHandle& device, Clock& clock, uint8_t endpoint, std::span<uint8_t> data,
                uint32_t device_timeout_ms = 0);
  ~AsyncTransfer();
  AsyncTransfer(const AsyncTransfer&) = delete;
  AsyncTransfer& operator=(const AsyncTransfer&) = delete;

  uint8_t endpoint() const { return endpoint_; }
  // True once the transfer completed (in any way) within `timeout_ms` of
  // the clock (kInfinite: no limit; 0: just look).
  bool Wait(uint32_t timeout_ms);
  bool Done() const;
  // Ends a running transfer by aborting its pipe and waits until it ended.
  void Cancel();
  // Waits for completion and returns the outcome.
  TransferResult Finish();

 private:
  void Complete(const TransferResult& result);

  UsbDeviceHandle& device_;
  Clock& clock_;
  const uint8_t endpoint_;
  const std::span<uint8_t> data_;
  const uint32_t device_timeout_ms_;
  mutable std::mutex mutex_;
  std::condition_variable_any done_cv_;
  bool done_ = false;  // guarded by mutex_
  TransferResult result_;
  Thread thread_;
};

}  // namespace platform::usb
