#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type6/velmora_sensor6.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/type6/type6_device.h"
#include "sim/fingerprint/pgm.h"

namespace sensor::type6 {
namespace {

TEST(Scratch, Capture) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  auto print = sim::frame_pair::GeneratedPrint(kImageWidth, kImageHeight, 5);
  auto device = std::make_shared<sim::type6::Type6Device>(*print, sim::type6::Type6DefaultOptions(),
                                                           platform::SystemClock());
  bus->Plug(device);
  CVelmoraSensor6 sensor(0, nullptr, platform::usb::DeviceManager::Create(bus));
  ASSERT_EQ(sensor.opened_index(), 0);
  uint8_t* image = nullptr;
  int w = 0, h = 0;
  sensor.SetTimeout(60000);
  int r = sensor.CaptureImage(&image, &w, &h);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(w, kSmallImageWidth);
  EXPECT_EQ(h, kSmallImageHeight);
}

}  // namespace
}  // namespace sensor::type6
