// Which driver a host system has bound to a device, by vendor and product
// id, as a driver installation decides it: the generic driver, the vendor
// library's driver list, the EZ-USB driver or the HID class driver.
//
// A product rule wins over a vendor-wide rule; a device no rule names gets
// the HID class driver when its interface is of the HID class and no driver
// otherwise (a vendor-specific interface without an installed driver is
// unreachable, as on the systems the kit was made for).
//
// Thread-safety: immutable after construction.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/usb/usb_types.h"

namespace platform::usb {

struct BindingRule {
  uint16_t vendor_id = 0;
  std::optional<uint16_t> product_id;  // nullopt: every product of the vendor
  DriverBinding binding = DriverBinding::kNone;
};

class BindingTable {
 public:
  static constexpr uint8_t kHidInterfaceClass = 0x03;

  BindingTable() = default;
  explicit BindingTable(std::vector<BindingRule> rules) : rules_(std::move(rules)) {}

  DriverBinding Lookup(uint16_t vendor_id, uint16_t product_id, uint8_t interface_class) const;
  const std::vector<BindingRule>& rules() const { return rules_; }

 private:
  std::vector<BindingRule> rules_;
};

// The bindings of the kit's installation: one rule per row of the kit's id
// table (kit_usb_ids.h).
const BindingTable& KitBindingTable();

}  // namespace platform::usb
