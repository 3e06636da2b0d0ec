// The type-3 poll byte read on one thread while frames are read on another:
// the two share only the thread-safe dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/thread.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"
#include "transport/camera_module/dk_u500_tq.h"

namespace transport {
namespace {

TEST(Type3PollBesideFrames, PollByteFollowsFramesReadOnAnotherThread) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  auto manager = platform::usb::DeviceManager::Create(bus);
  std::vector<sim::fingerprint::Impression> prints;
  prints.push_back(sim::camera_module::StripedPrint(260, 340));
  auto options = sim::camera_module::Type3Options();
  options.initialised = true;
  bus->Plug(std::make_shared<sim::camera_module::CameraModuleDevice>(std::move(prints), options));
  CDkU500Tq t(nullptr, manager);
  ASSERT_EQ(t.Open(0), 1);
  ASSERT_EQ(t.SetSensorOn(1), 1);

  constexpr int kFrames = 6;
  std::atomic<bool> frames_done{false};
  std::atomic<int> changes{0};
  platform::Thread poller;
  poller.Start([&](std::stop_token) {
    while (!frames_done.load()) {
      uint8_t byte = 0;
      changes += t.PollPipeByte(&byte);
    }
  });
  std::vector<uint8_t> image(CDkU500Tq::kImageBytes);
  int good = 0;
  for (int i = 0; i < kFrames; ++i) good += t.ReadFrame(image.data(), nullptr);
  frames_done = true;
  poller.Join();
  EXPECT_EQ(good, kFrames);
  EXPECT_GE(changes.load(), 1);
  EXPECT_LE(changes.load(), kFrames);
  uint8_t last = 0;
  // Only the byte matters here, not whether it changed since the poller's last.
  (void)t.PollPipeByte(&last);
  EXPECT_EQ(last, kFrames);
}

}  // namespace
}  // namespace transport
