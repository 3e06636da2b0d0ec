// Device identity on the simulated bus: paths that agree between enumeration
// and notices, also for devices that share a serial or have none, and each
// path opening its own device.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/usb_loopback/loopback_device.h"

namespace platform::usb {
namespace {

using sim::usb_loopback::LoopbackDevice;

class IdentityNoticeSink : public DeviceNotificationSink {
 public:
  void OnDeviceChange(uint32_t event, const DeviceBroadcast& data) override {
    if (data.device_type != kDbtDevTypDeviceInterface) return;
    std::lock_guard lock(mutex_);
    (event == kDbtDeviceArrival ? arrivals : removals).push_back(data.name);
  }
  std::mutex mutex_;
  std::vector<std::string> arrivals, removals;
};

// Arrival and removal notices name the very paths enumeration lists, also
// for devices that share a serial or have none.
TEST(DeviceIdentityTest, NoticePathsAreEnumerationPaths) {
  FakeClock clock;
  auto bus = std::make_shared<SimulatedBus>(clock);
  auto manager = DeviceManager::Create(bus);
  IdentityNoticeSink window;
  auto registration = manager->RegisterInterfaceNotification(&window, kGuidWinUsbScanners);
  std::vector<DeviceId> ids;
  for (const char* serial : {"SAME", "SAME", "", "OTHER"}) {
    DeviceDescriptor d = LoopbackDevice::DefaultDescriptor(0x2E8B, 0x0409);
    d.serial = serial;
    ids.push_back(bus->Plug(std::make_shared<LoopbackDevice>(d)));
  }
  std::vector<std::string> listed;
  for (const DeviceInfo& d : manager->ListInterfaces(kGuidWinUsbScanners)) {
    listed.push_back(DeviceManager::DevicePathOf(d));
  }
  for (DeviceId id : ids) bus->Unplug(id);
  manager->WaitForNotices();
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), 4u) << "four paths";
  EXPECT_EQ(window.arrivals, listed);
  EXPECT_EQ(window.removals, listed);
}

TEST(DeviceIdentityTest, EachPathOpensItsOwnDevice) {
  FakeClock clock;
  auto bus = std::make_shared<SimulatedBus>(clock);
  auto manager = DeviceManager::Create(bus);
  std::vector<DeviceId> ids;
  for (int i = 0; i < 2; ++i) {
    ids.push_back(bus->Plug(
        std::make_shared<LoopbackDevice>(LoopbackDevice::DefaultDescriptor(0x2E8B, 0x0409))));
  }
  const auto members = manager->ListInterfaces(kGuidWinUsbScanners);
  auto second = manager->OpenDeviceFile(DeviceManager::DevicePathOf(members[1]));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->device().Info().id, ids[1]);
  EXPECT_FALSE(bus->IsClaimed(ids[0]));
  EXPECT_NE(manager->OpenDeviceFile(DeviceManager::DevicePathOf(members[0])), nullptr);
}

}  // namespace
}  // namespace platform::usb
