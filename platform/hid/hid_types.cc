/*
 * Tests devices against an enumeration filter and gives transfer outcomes a printable name.
 */
#include "platform/hid/hid_types.h"

namespace platform::hid {

bool HidMatch::Matches(const HidDeviceInfo& device) const {
  // Zero filter fields pass, so a default HidMatch accepts every device; the nonzero ones must all
  // be equal.
  return (vendor_id == 0 || vendor_id == device.vendor_id) &&
         (product_id == 0 || product_id == device.product_id) &&
         (usage_page == 0 || usage_page == device.usage_page) &&
         (usage == 0 || usage == device.usage);
}

const char* HidStatusName(HidStatus status) {
  switch (status) {
    case HidStatus::kOk:
      return "ok";
    case HidStatus::kTimeout:
      return "timeout";
    case HidStatus::kNoDevice:
      return "no device";
    case HidStatus::kInvalid:
      return "invalid";
    case HidStatus::kIoError:
      return "I/O error";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

}  // namespace platform::hid
