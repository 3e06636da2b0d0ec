// The process's HID host follows the process's USB host.
#include "platform/hid/process_hid_host.h"

#include <gtest/gtest.h>

#include "platform/hid/hidapi_host.h"
#include "platform/hid/simulated_hid_device.h"
#include "platform/hid/simulated_hid_host.h"
#include "platform/usb/process_usb_host.h"

namespace platform::hid {
namespace {

TEST(ProcessHidHostTest, FollowsTheProcessUsbHost) {
  auto bus = std::make_shared<usb::SimulatedBus>();
  bus->Plug(std::make_shared<SimulatedHidDevice>(
      SimulatedHidIdentity{0x2E8B, 0x0420, "N-7", "Velmora Net Scanner"}));
  {
    usb::ScopedProcessUsbHost scoped(bus);
    std::shared_ptr<HidHost> host = ProcessHidHost();
    // The cast tells which kind of host was chosen, since ProcessHidHost() returns the common
    // HidHost type.
    ASSERT_NE(dynamic_cast<SimulatedHidHost*>(host.get()), nullptr);
    // A second SimulatedHidHost on this bus could not open the device the first has claimed, and
    // its list would be empty.
    EXPECT_EQ(ProcessHidHost(), host) << "one host per bus: it holds the claims";
    const auto list = host->Enumerate({0x2E8B, 0x0420});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serial, "N-7");
  }
  if (usb::ProcessSimulatedBus() != nullptr) GTEST_SKIP() << "this process runs simulated";
  EXPECT_NE(dynamic_cast<HidapiHost*>(ProcessHidHost().get()), nullptr);
  // A SimulatedHidHost shares ownership of the bus through bus_ and again through each Binding, so
  // a count of one shows that neither outlived the scope.
  EXPECT_EQ(bus.use_count(), 1) << "the test's bus is let go";
}

}  // namespace
}  // namespace platform::hid
