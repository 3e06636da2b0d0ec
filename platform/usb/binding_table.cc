/*
 * Picks a driver in one pass over the rules in their stored order, then falls back to the
 * interface class.
 */
#include "platform/usb/binding_table.h"

#include "platform/usb/kit_usb_ids.h"

namespace platform::usb {

DriverBinding BindingTable::Lookup(uint16_t vendor_id, uint16_t product_id,
                                   uint8_t interface_class) const {
  const BindingRule* vendor_wide = nullptr;
  for (const BindingRule& rule : rules_) {
    if (rule.vendor_id != vendor_id) continue;
    if (rule.product_id == product_id) return rule.binding;
    // Only remembered, since a product rule may still follow; the first vendor-wide rule wins over
    // later ones.
    if (!rule.product_id && vendor_wide == nullptr) vendor_wide = &rule;
  }
  if (vendor_wide != nullptr) return vendor_wide->binding;
  return interface_class == kHidInterfaceClass ? DriverBinding::kHid : DriverBinding::kNone;
}

const BindingTable& KitBindingTable() {
  // Built on the first call and shared by later ones.
  static const BindingTable table = [] {
    std::vector<BindingRule> rules;
    for (const KitUsbDevice& d : kKitUsbDevices) {
      rules.push_back({d.vendor_id, d.product_id, d.binding});
    }
    return BindingTable(std::move(rules));
  }();
  return table;
}

}  // namespace platform::usb
