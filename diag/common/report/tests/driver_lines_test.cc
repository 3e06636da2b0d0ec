/*
 * Checks how driver lists become report lines, and how far a walk over USB devices gets when one
 * of them fails. The first test hands fixed driver records straight to the formatter. The second
 * plugs fake devices into a simulated bus and runs the walk through a device manager. Its expected
 * text is built with the same formatter, so when both tests fail, look at the first one first.
 */
#include "diag/common/report/driver_lines.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/simulated_bus.h"

namespace diag::report {
namespace {

using platform::usb::CompatibleDriver;
using platform::usb::DeviceDescriptor;
using platform::usb::DriverBinding;
using platform::usb::FaultRule;

// The tests give each device its own product number, but the driver list passed in decides which
// lines it adds.
class ListedDevice : public platform::usb::VirtualDevice {
 public:
  ListedDevice(uint16_t product, std::vector<CompatibleDriver> drivers)
      : product_(product), drivers_(std::move(drivers)) {}
  DeviceDescriptor Descriptor() const override {
    DeviceDescriptor d;
    d.vendor_id = 0x2E8B;
    d.product_id = product_;
    d.binding = DriverBinding::kNone;
    return d;
  }
  std::vector<CompatibleDriver> CompatibleDrivers() const override { return drivers_; }

 private:
  uint16_t product_;
  std::vector<CompatibleDriver> drivers_;
};

// The fields are description, provider and version. The version prints as two 32-bit halves in
// hex: 0x0002000100000007 becomes 00020001 00000007.
const CompatibleDriver kMaker{"Velmora", "Velmora", 0x0002000100000007};
const CompatibleDriver kMakerProvidedOnly{"Fingerprint Scanner", "Velmora", 0x0001000000000000};
const CompatibleDriver kMakerNamedOnly{"Velmora", "Contoso", 0xFFFFFFFF00000001};
// Matches by neither field, because the comparison respects case.
const CompatibleDriver kCaseOnly{"velmora", "VELMORA", 1};

TEST(DriverLinesTest, EachFamilyKnowsTheMakerByItsOwnField) {
  const std::vector<CompatibleDriver> list{kMaker, kMakerProvidedOnly, kMakerNamedOnly, kCaseOnly};
  EXPECT_EQ(FormatMakerDriverLines(list, MakerDriverMatch::kByProvider),
            "  Driver Description: Velmora\r\n  Driver version: 00020001 00000007\r\n"
            "  Driver Description: Fingerprint Scanner\r\n  Driver version: 00010000 00000000\r\n");
  EXPECT_EQ(FormatMakerDriverLines(list, MakerDriverMatch::kByDescription),
            "  Driver Description: Velmora\r\n  Driver version: 00020001 00000007\r\n"
            "  Driver Description: Velmora\r\n  Driver version: ffffffff 00000001\r\n");
  EXPECT_EQ(FormatMakerDriverLines({kCaseOnly}, MakerDriverMatch::kByProvider), "")
      << "differing in case only";
}

TEST(DriverLinesTest, WalkStopsAtTheFirstFailingDevice) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  auto manager = platform::usb::DeviceManager::Create(bus);
  bus->Plug(std::make_shared<ListedDevice>(1, std::vector{kMaker}));
  const auto failing = bus->Plug(std::make_shared<ListedDevice>(2, std::vector{kMaker}));
  bus->Plug(std::make_shared<ListedDevice>(3, std::vector{kMakerProvidedOnly}));

  const std::string one = FormatMakerDriverLines({kMaker}, MakerDriverMatch::kByProvider);
  const std::string all = MakerDriverLines(*manager, MakerDriverMatch::kByProvider);
  EXPECT_EQ(
      all, one + one + FormatMakerDriverLines({kMakerProvidedOnly}, MakerDriverMatch::kByProvider));
  // The second device's list now fails, so the third device's matching driver must be absent too:
  // one entry is left where there were three.
  bus->InjectFault(failing, FaultRule::DriverListFailure());
  EXPECT_EQ(MakerDriverLines(*manager, MakerDriverMatch::kByProvider), one)
      << "the lines gathered before the failure stay";
}

}  // namespace
}  // namespace diag::report
