/*
 * Plugs and unplugs a simulated USB device and checks that both bus changes, passed on by the
 * watcher's callback, make the controller launch the agent. Launcher, requester, clock and log are
 * fakes, so launches are only counted and slept time is read from the clock. The watcher lives in
 * an inner scope: its end must cut the link to the bus before the last plug.
 */
#include <gtest/gtest.h>

#include <memory>

#include "agent_ctrl/core/agent_controller.h"
#include "agent_ctrl/core/device_change_watcher.h"
#include "agent_ctrl/core/testing/fake_agent.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/simulated_bus.h"
#include "sim/usb_loopback/loopback_device.h"

namespace agent_ctrl {
namespace {

using sim::usb_loopback::LoopbackDevice;

TEST(DeviceChangeTest, PlugAndUnplugOnTheBusReconnectTheAgent) {
  platform::FakeClock clock;
  testing::FakeAgentLauncher launcher;
  testing::FakeRequester requester(&launcher);
  testing::LogRecorder log;
  platform::usb::SimulatedBus bus;
  AgentController controller(launcher, requester, clock, log.Sink(), "agent", ServerSettings());
  controller.SetKeepAlive(false);
  {
    DeviceChangeWatcher watcher(bus, [&] { controller.OnDevicesChanged(); });
    const auto id =
        bus.Plug(std::make_shared<LoopbackDevice>(LoopbackDevice::DefaultDescriptor(1, 2)));
    ASSERT_TRUE(testing::Eventually([&] { return launcher.Launches() == 1; }));
    ASSERT_TRUE(testing::Eventually([&] { return log.Count("Web-Agent Process started\n") == 1; }));
    EXPECT_EQ(clock.SleptMs(), 1900u);
    // Keeps the unplug from arriving while the first start is still pending, so the two changes
    // show as two launches.
    ASSERT_TRUE(testing::Eventually([&] { return !controller.DelayedStartPending(); }));
    ASSERT_TRUE(bus.Unplug(id));
    ASSERT_TRUE(testing::Eventually([&] { return launcher.Launches() == 2; }));
  }
  // Unsubscribed: the bus no longer reaches the controller.
  bus.Plug(std::make_shared<LoopbackDevice>(LoopbackDevice::DefaultDescriptor(1, 2)));
  controller.Shutdown();
  EXPECT_EQ(log.Count("Hardware configuration changed ... Reconnecting...\n"), 2);
  EXPECT_EQ(launcher.Launches(), 2);
}

}  // namespace
}  // namespace agent_ctrl
