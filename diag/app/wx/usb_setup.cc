#include "diag/app/wx/usb_setup.h"

#include <algorithm>
#include <memory>

#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/libusb_host.h"
#include "platform/usb/process_usb_host.h"
#include "sim/registry/built_in_simulators.h"

namespace diag::app {
namespace {

// The product ids of the Quillon family's models (DkR400, DkR500, DkR410,
// DkR600, DkR700, DkR550), which the family finds among the CyUSB class.
constexpr uint16_t kQuillonProductIds[] = {0x400, 0x402, 0x406, 0x407, 0x408, 0x409};

}  // namespace

platform::usb::BindingTable VestrelBindingTable() {
  std::vector<platform::usb::BindingRule> rules;
  for (uint16_t product : kQuillonProductIds)
    rules.push_back({platform::usb::kKitVendorId, product, platform::usb::DriverBinding::kCyUsb});
  // Product rules win over vendor-wide ones; the first rule for an id is the
  // one a lookup meets, so the Quillon rules go first.
  for (const platform::usb::BindingRule& rule : platform::usb::KitBindingTable().rules()) {
    const bool quillon =
        rule.vendor_id == platform::usb::kKitVendorId && rule.product_id &&
        std::find(std::begin(kQuillonProductIds), std::end(kQuillonProductIds),
                  *rule.product_id) != std::end(kQuillonProductIds);
    if (!quillon) rules.push_back(rule);
  }
  return platform::usb::BindingTable(std::move(rules));
}

void UseRealScanners() {
  platform::usb::SetProcessUsbHost(
      std::make_shared<platform::usb::LibusbHost>(VestrelBindingTable()));
}

std::string UseSimulatedScanners(const std::vector<std::string>& names) {
  sim::registry::SimulatorRegistry registry;
  sim::registry::RegisterBuiltInSimulators(registry);
  for (const std::string& name : names) {
    if (registry.Find(name) == nullptr) {
      std::string known;
      for (const sim::registry::SimulatorEntry& entry : registry.Entries())
        known += (known.empty() ? "" : ", ") + entry.name;
      return "unknown virtual scanner \"" + name + "\" (known: " + known + ")";
    }
  }
  auto bus = std::make_shared<platform::usb::SimulatedBus>();
  platform::usb::SetProcessUsbHost(bus);
  uint64_t seed = 1;
  for (const std::string& name : names) {
    sim::registry::SimulatorOptions options;
    options.seed = seed++;
    bus->Plug(registry.Create(name, options));
  }
  return {};
}

}  // namespace diag::app
