// Device paths and the process's choice of USB host (the device layers
// against a simulated device are tested beside the loopback device in sim/).
#include <gtest/gtest.h>

#include <memory>

#include "platform/usb/device_manager.h"
#include "platform/usb/libusb_host.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"

namespace platform::usb {
namespace {

TEST(DevicePathTest, PathsCarryIdsSerialAndInterfaceClass) {
  struct Case {
    const char* reason;
    DeviceInfo device;
    const char* path;
  } cases[] = {
      {"generic driver, ids in lower-case hex",
       {7, {0x2E8B, 0x040A, "AB12", "", {}, DriverBinding::kWinUsb}, ""},
       "\\\\?\\usb#vid_2e8b&pid_040a#AB12#{d5cf1339-7597-469a-b51e-99a44d91b723}"},
      {"vendor driver",
       {7, {0x2E8B, 0x0402, "X", "", {}, DriverBinding::kCyUsb}, ""},
       "\\\\?\\usb#vid_2e8b&pid_0402#X#{ae18aa60-7f6a-11d4-97dd-00010229b959}"},
      {"a second device with that serial: its attachment's instance part",
       {8, {0x2E8B, 0x0402, "X", "", {}, DriverBinding::kCyUsb}, "X&8"},
       "\\\\?\\usb#vid_2e8b&pid_0402#X&8#{ae18aa60-7f6a-11d4-97dd-00010229b959}"},
      {"no serial: the attachment names the instance",
       {42, {0x0001, 0x0002, "", "", {}, DriverBinding::kHid}, ""},
       "\\\\?\\usb#vid_0001&pid_0002#port42#{4d1e55b2-f16f-11cf-88cb-001111000030}"},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceManager::DevicePathOf(c.device), c.path) << c.reason;
}

TEST(ProcessUsbHostTest, SettingValuesSelectTheHost) {
  struct Case {
    const char* value;
    bool simulated;
  } cases[] = {{"", false}, {"libusb", false}, {"simulated", true}, {"Simulated", false}};
  for (const Case& c : cases) {
    auto host = UsbHostForSetting(c.value);
    EXPECT_EQ(dynamic_cast<SimulatedBus*>(host.get()) != nullptr, c.simulated) << c.value;
  }
}

TEST(ProcessUsbHostTest, ScopedHostReplacesAndRestoresTheProcessHost) {
  auto bus = std::make_shared<SimulatedBus>();
  {
    ScopedProcessUsbHost scoped(bus);
    EXPECT_EQ(&ProcessDeviceManager()->host(), bus.get());
    EXPECT_EQ(ProcessSimulatedBus().get(), bus.get());
  }
  EXPECT_NE(&ProcessDeviceManager()->host(), bus.get());
}

// Runs wherever the tests run: with or without USB hardware, libusb must
// start (or fail) quietly and never hand out a device it cannot open.
TEST(LibusbHostTest, StartsAndEnumeratesWithoutHardware) {
  LibusbHost host;
  const auto devices = host.Enumerate();
  if (!host.Available()) {
    EXPECT_TRUE(devices.empty());
  }
  EXPECT_EQ(host.Open(0), nullptr) << "id 0 is never a device (address 0 is unassigned)";
  auto sub = host.Subscribe([](const BusEvent&) {});
  sub.Reset();
}

}  // namespace
}  // namespace platform::usb
