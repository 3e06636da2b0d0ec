// The type-1 model across threads: sensors built on several threads at once
// share one driver table, and an abort ends a capture whose timeout is 0.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/thread.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type1/first_gen_driver_table.h"
#include "sensor/type1/velmora_sensor.h"
#include "sim/type1/type1_device.h"

namespace sensor::type1 {
namespace {

TEST(VelmoraSensorThreads, ConstructorsOnManyThreadsShareOneDriverTable) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  platform::usb::ScopedProcessUsbHost host(bus);
  bus->Plug(std::make_shared<sim::type1::Type1Device>(std::nullopt));
  constexpr int kThreads = 4;
  std::vector<int> opened(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        CVelmoraSensor sensor(0, clock);
        opened[t] = sensor.open_marker() != 0 ? 1 : 0;
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(opened[t], 1) << t;
  const FirstGenDriverTable& table = FillFirstGenDriverTable();
  EXPECT_EQ(table.open_by_index, &transport::ezusb::OpenEzusbDevice);
  EXPECT_NE(table.capture_image, nullptr);
}

TEST(VelmoraSensorThreads, AbortEndsACaptureWithoutTimeout) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  platform::usb::ScopedProcessUsbHost host(bus);
  auto device = std::make_shared<sim::type1::Type1Device>(std::nullopt);  // never a finger
  bus->Plug(device);
  CVelmoraSensor sensor(0, clock);
  sensor.SetTimeout(0);
  std::atomic<int> result{-1};
  uint8_t* image = nullptr;
  {
    std::jthread capture([&] {
      int width = 0, height = 0;
      result = sensor.CaptureImage(&image, &width, &height);
    });
    // Abort once the capture loop runs (a second frame was asked for).
    while (device->captures() < 2) std::this_thread::yield();
    sensor.AbortCapture();
    EXPECT_FALSE(sensor.CaptureRunning());
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(image, nullptr);
}

}  // namespace
}  // namespace sensor::type1
