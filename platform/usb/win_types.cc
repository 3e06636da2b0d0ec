/*
 * Formats GUIDs as text and maps a driver binding to the interface class it publishes.
 */
#include "platform/usb/win_types.h"

#include <cstdio>

namespace platform::usb {

std::string Guid::ToString() const {
  // Two braces, 32 hex digits and four dashes make 38 characters, 39 with the terminator.
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", data1,
                data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6],
                data4[7]);
  return text;
}

Guid InterfaceClassOf(DriverBinding binding) {
  switch (binding) {
    case DriverBinding::kWinUsb:
      return kGuidWinUsbScanners;
    case DriverBinding::kCyUsb:
      return kGuidCyUsb;
    case DriverBinding::kEzUsb:
      return kGuidEzUsb;
    case DriverBinding::kHid:
      return kGuidHid;
    case DriverBinding::kNone:
      break;
  }
  // Also reached by a value outside the enumerators.
  return Guid{};
}

}  // namespace platform::usb
