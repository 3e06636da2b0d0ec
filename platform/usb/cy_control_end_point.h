// The default pipe in the vendor-library layer: set up target, request
// type, request code, value and index, then Read or Write.
#pragma once

#include "platform/usb/cy_usb_end_point.h"

namespace platform::usb {

class CCyControlEndPoint final : public CCyUSBEndPoint {
 public:
  enum class Target : uint8_t { kDevice = 0, kInterface = 1, kEndpoint = 2 };
  enum class ReqType : uint8_t { kStandard = 0, kClass = 1, kVendor = 2 };
  explicit CCyControlEndPoint(UsbDeviceHandle& device)
      : CCyUSBEndPoint(device, {0x00, EndpointType::kControl, 64}) {}

  Target target = Target::kDevice;
  ReqType req_type = ReqType::kVendor;
  uint8_t req_code = 0;
  uint16_t value = 0;
  uint16_t index = 0;

  bool Read(uint8_t* buffer, long& length);
  bool Write(uint8_t* buffer, long& length);
  // Direction comes from Read or Write; XferData alone writes.
  bool XferData(uint8_t* buffer, long& length) override { return Write(buffer, length); }

 private:
  bool Transfer(bool in, uint8_t* buffer, long& length);
};

}  // namespace platform::usb
