#include "platform/usb/usb_types.h"

namespace platform::usb {

const char* TransferStatusName(TransferStatus status) {
  switch (status) {
    case TransferStatus::kOk:
      return "ok";
    case TransferStatus::kStall:
      return "stall";
    case TransferStatus::kTimeout:
      return "timeout";
    case TransferStatus::kNoDevice:
      return "no device";
    case TransferStatus::kCancelled:
      return "cancelled";
    case TransferStatus::kInvalid:
      return "invalid";
    case TransferStatus::kIoError:
      return "I/O error";
  }
  return "unknown";
}

std::vector<CompatibleDriver> DefaultCompatibleDrivers(DriverBinding binding) {
  switch (binding) {
    case DriverBinding::kWinUsb:
    case DriverBinding::kCyUsb:
    case DriverBinding::kEzUsb:
      return {{"Velmora", "Velmora", kKitDriverVersion}};
    case DriverBinding::kHid:
    case DriverBinding::kNone:
      break;
  }
  return {};
}

}  // namespace platform::usb
