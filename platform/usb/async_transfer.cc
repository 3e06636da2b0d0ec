#include "platform/usb/async_transfer.h"

#include <chrono>

namespace platform::usb {

AsyncTransfer::AsyncTransfer(UsbDeviceHandle& device, Clock& clock, uint8_t endpoint,
                             std::span<uint8_t> data)
    : device_(device), clock_(clock), endpoint_(endpoint), data_(data) {
  thread_.Start(
      [this](std::stop_token) {
        const TransferResult result = device_.Bulk(endpoint_, data_, 0);
        {
          std::lock_guard lock(mutex_);
          result_ = result;
          done_ = true;
        }
        done_cv_.notify_all();
      },
      "usb-async");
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
