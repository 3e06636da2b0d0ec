// The real-USB bindings against what the diagnosis families read. Each
// family finds its scanners among the interfaces of one driver class only,
// so an id it claims that the program binds to another driver, or to none,
// is a scanner the program never lists. No hardware is needed: the table is
// looked up as the libusb host looks it up.
#include "diag/app/usb_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diag/quillon/quillon_models.h"
#include "diag/tarnholt/tarnholt_enumerator.h"
#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/win_types.h"

namespace diag::app {
namespace {

using platform::usb::BindingTable;
using platform::usb::DriverBinding;
using platform::usb::Guid;

// Real scanners of both families expose a vendor-specific interface.
constexpr uint8_t kVendorSpecificClass = 0xFF;

struct Claim {
  const char* family;
  uint16_t vendor_id;
  uint16_t product_id;
  Guid read_class;  // the interface class the family's enumerator walks
};

// Every id the families' enumerators accept, with the vendor id their
// scanners carry: the Quillon family walks the CyUSB class, the Tarnholt
// family the generic driver's scanner class.
std::vector<Claim> FamilyClaims() {
  std::vector<Claim> claims;
  for (uint32_t product = 0; product <= 0xFFFF; ++product) {
    if (quillon::ClassOfProduct(static_cast<uint16_t>(product))) {
      claims.push_back({"Quillon", platform::usb::kKitVendorId, static_cast<uint16_t>(product),
                        platform::usb::kGuidCyUsb});
    }
    if (tarnholt::IsTarnholtProduct(static_cast<int>(product))) {
      claims.push_back({"Tarnholt", tarnholt::kTarnholtVendorId, static_cast<uint16_t>(product),
                        platform::usb::kGuidWinUsbScanners});
    }
  }
  return claims;
}

TEST(VestrelBindingTableTest, BindsEveryIdAFamilyClaimsToTheClassThatFamilyReads) {
  const BindingTable table = VestrelBindingTable();
  const std::vector<Claim> claims = FamilyClaims();
  ASSERT_FALSE(claims.empty());
  bool saw_quillon = false;
  bool saw_tarnholt = false;
  for (const Claim& claim : claims) {
    SCOPED_TRACE(std::string(claim.family) + " product 0x" + [&] {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04x", claim.product_id);
      return std::string(hex);
    }());
    const DriverBinding bound =
        table.Lookup(claim.vendor_id, claim.product_id, kVendorSpecificClass);
    EXPECT_EQ(platform::usb::InterfaceClassOf(bound), claim.read_class)
        << "bound to " << static_cast<int>(bound);
    saw_quillon |= claim.read_class == platform::usb::kGuidCyUsb;
    saw_tarnholt |= claim.read_class == platform::usb::kGuidWinUsbScanners;
  }
  EXPECT_TRUE(saw_quillon);
  EXPECT_TRUE(saw_tarnholt);
}

// The virtual scanners declare the driver a real installation would bind;
// the real path must agree with them for every model a family claims, or a
// simulated run shows a scanner that real hardware never does.
TEST(VestrelBindingTableTest, RealBindingsMatchWhatTheVirtualScannersDeclare) {
  const std::vector<std::string> models = {
      "dkr400",    "dkr410",     "dkr500",      "dkr550",      "dkr600",
      "dkr700",    "tarnholt10", "tarnholt10f", "tarnholtd",   "tarnholtdf",
      "tarnholtf", "tarnholtg1", "tarnholtg10", "tarnholtg10f"};
  platform::usb::SimulatedBus bus;
  ASSERT_EQ(PlugSimulatedScanners(bus, models), "");
  const BindingTable table = VestrelBindingTable();
  const std::vector<platform::usb::DeviceInfo> devices = bus.Enumerate();
  ASSERT_EQ(devices.size(), models.size());
  for (const platform::usb::DeviceInfo& device : devices) {
    const platform::usb::DeviceDescriptor& d = device.descriptor;
    SCOPED_TRACE(d.product);
    const bool claimed = quillon::ClassOfProduct(d.product_id).has_value() ||
                         tarnholt::IsTarnholtProduct(d.product_id);
    EXPECT_TRUE(claimed) << "a diagnosis model no family claims";
    EXPECT_NE(d.binding, DriverBinding::kNone);
    EXPECT_EQ(table.Lookup(d.vendor_id, d.product_id, kVendorSpecificClass), d.binding)
        << "vendor " << std::hex << d.vendor_id << " product " << d.product_id;
  }
}

}  // namespace
}  // namespace diag::app
