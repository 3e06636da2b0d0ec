#include "platform/usb/cy_usb_end_point.h"

namespace platform::usb {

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

bool CCyUSBEndPoint::Abort() { return device_.AbortPipe(address()); }

bool CCyUSBEndPoint::Reset() { return device_.ResetPipe(address()); }

}  // namespace platform::usb
