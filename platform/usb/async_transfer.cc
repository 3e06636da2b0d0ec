#include "platform/usb/async_transfer.h"

#include <chrono>

namespace platform::usb {

AsyncTransfer::AsyncTransfer(UsbDeviceHandle& device, Clock& clock, uint8_t endpoint,
                             std::span<uint8_t> data, uint32_t device_timeout_ms)
    : device_(device),
      clock_(clock),
      endpoint_(endpoint),
      data_(data),
      device_timeout_ms_(device_timeout_ms) {
  const bool started = thread_.Start(
      [this](std::stop_token) {
        // The host counts the device's time from here, where the transfer
        // reaches it, not from when it was begun.
        Complete(device_.Bulk(endpoint_, data_, device_timeout_ms_));
      },
      "usb-async");
  // A transfer that never got a thread never reaches the device; without
  // this, Finish and Cancel would wait for it for ever.
  if (!started) Complete(TransferResult::Fail(TransferStatus::kIoError));
}

void AsyncTransfer::Complete(const TransferResult& result) {
  {
    std::lock_guard lock(mutex_);
    result_ = result;
    done_ = true;
  }
  done_cv_.notify_all();
}

AsyncTransfer::~AsyncTransfer() { Cancel(); }

bool AsyncTransfer::Wait(uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  return clock_.WaitFor(done_cv_, lock, timeout_ms, [this] { return done_; });
}

bool AsyncTransfer::Done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void AsyncTransfer::Cancel() {
  // An abort reaches only a transfer the host already carries; one whose
  // thread has not got there yet is aborted again until it has ended.
  std::unique_lock lock(mutex_);
  while (!done_) {
    lock.unlock();
    device_.AbortPipe(endpoint_);
    lock.lock();
    done_cv_.wait_for(lock, std::chrono::milliseconds(2), [this] { return done_; });
  }
  lock.unlock();
  thread_.Join();
}

TransferResult AsyncTransfer::Finish() {
  {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [this] { return done_; });
  }
  thread_.Join();
  return result_;
}

}  // namespace platform::usb
