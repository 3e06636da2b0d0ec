/*
 * Runs bulk transfers on one pipe, either blocking or as contexts that a list owns from begin to
 * finish. The list's lock covers lookup and removal but not the waits in WaitForXfer and
 * FinishDataXfer, so one slow transfer there does not hold up the others.
 */
#include "platform/usb/cy_usb_end_point.h"

#include <algorithm>

namespace platform::usb {

CCyUSBEndPoint::~CCyUSBEndPoint() {
  std::lock_guard lock(xfers_mutex_);
  xfers_.clear();  // each cancels itself before the buffer can go
}

bool CCyUSBEndPoint::XferData(uint8_t* buffer, long& length) {
  if (buffer == nullptr || length < 0) {
    length = 0;
    last_status_ = TransferStatus::kInvalid;
    return false;
  }
  const TransferResult result =
      device_.Bulk(address(), std::span<uint8_t>(buffer, static_cast<size_t>(length)), timeout());
  last_status_ = result.status;
  length = static_cast<long>(result.transferred);
  return result.ok();
}

AsyncTransfer* CCyUSBEndPoint::BeginDataXfer(uint8_t* buffer, long length,
                                             uint32_t device_timeout_ms) {
  // Unlike in XferData, a length of 0 is refused here.
  if (buffer == nullptr || length <= 0 || type() == EndpointType::kControl) {
    last_status_ = TransferStatus::kInvalid;
    return nullptr;
  }
  auto xfer = std::make_unique<AsyncTransfer>(
      device_, clock_, address(), std::span<uint8_t>(buffer, static_cast<size_t>(length)),
      device_timeout_ms);
  AsyncTransfer* context = xfer.get();
  std::lock_guard lock(xfers_mutex_);
  xfers_.push_back(std::move(xfer));
  return context;
}

bool CCyUSBEndPoint::WaitForXfer(AsyncTransfer* context, uint32_t timeout_ms) {
  {
    // The pointer is only compared until it is found in the list, so a context not listed gives
    // false without being read.
    std::lock_guard lock(xfers_mutex_);
    if (std::none_of(xfers_.begin(), xfers_.end(),
                     [&](const auto& x) { return x.get() == context; }))
      return false;
  }
  return context->Wait(timeout_ms);
}

bool CCyUSBEndPoint::FinishDataXfer(uint8_t* buffer, long& length, AsyncTransfer* context) {
  std::unique_ptr<AsyncTransfer> xfer;
  {
    std::lock_guard lock(xfers_mutex_);
    auto it = std::find_if(xfers_.begin(), xfers_.end(),
                           [&](const auto& x) { return x.get() == context; });
    // buffer is only checked for null, since the transfer uses the one given at its start. With a
    // null buffer a listed context stays listed.
    if (it == xfers_.end() || buffer == nullptr) {
      length = 0;
      last_status_ = TransferStatus::kInvalid;
      return false;
    }
    xfer = std::move(*it);
    xfers_.erase(it);
  }
  const TransferResult result = xfer->Finish();
  last_status_ = result.status;
  length = static_cast<long>(result.transferred);
  return result.ok();
}

bool CCyUSBEndPoint::Abort() {
  const bool aborted = device_.AbortPipe(address());
  // Cancel repeats the abort for transfers whose thread had not reached the device yet, and waits
  // for them to end. Cancelled contexts stay listed until finished.
  std::lock_guard lock(xfers_mutex_);
  for (auto& xfer : xfers_) xfer->Cancel();
  return aborted;
}

bool CCyUSBEndPoint::Reset() { return device_.ResetPipe(address()); }

}  // namespace platform::usb
