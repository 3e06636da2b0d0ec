/*
 * Turns the request fields and a direction into one setup packet, sends it with the endpoint's
 * timeout and reports the bytes moved through length.
 */
#include "platform/usb/cy_control_end_point.h"

namespace platform::usb {

bool CCyControlEndPoint::Read(uint8_t* buffer, long& length) {
  return Transfer(true, buffer, length);
}

bool CCyControlEndPoint::Write(uint8_t* buffer, long& length) {
  return Transfer(false, buffer, length);
}

bool CCyControlEndPoint::Transfer(bool in, uint8_t* buffer, long& length) {
  // The packet's length field has 16 bits, so 65536 would wrap to 0.
  if (length < 0 || length > 0xFFFF || (length > 0 && buffer == nullptr)) {
    length = 0;
    last_status_ = TransferStatus::kInvalid;
    return false;
  }
  SetupPacket setup;
  // A vendor read from the device gives 0x80 | 2 << 5 | 0 = 0xC0; the write gives 0x40.
  setup.request_type = static_cast<uint8_t>(
      (in ? 0x80 : 0x00) | (static_cast<uint8_t>(req_type) << 5) | static_cast<uint8_t>(target));
  setup.request = req_code;
  setup.value = value;
  setup.index = index;
  setup.length = static_cast<uint16_t>(length);
  const TransferResult result =
      device_.Control(setup, std::span<uint8_t>(buffer, static_cast<size_t>(length)), timeout());
  last_status_ = result.status;
  length = static_cast<long>(result.transferred);
  return result.ok();
}

}  // namespace platform::usb
