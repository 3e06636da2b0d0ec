// The scanner API's own probing finds a network scanner on the process's
// bus, creates this model for it and captures over HID.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sim/type32/net_scanner_device.h"

namespace sensor::type32 {
namespace {

// Any print serves: this test is about probing and the capture path.
sim::fingerprint::GrayImage Pattern() {
  sim::fingerprint::GrayImage image(320, 480);
  for (size_t i = 0; i < image.cells().size(); ++i) {
    image.cells()[i] = static_cast<uint8_t>((i / 320 * 3 + i % 320) % 200 + 20);
  }
  return image;
}

TEST(NetScannerThroughTheScannerApi, ProbedAndCaptured) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  platform::usb::ScopedProcessUsbHost host(bus);
  scanner_api::testing::ScopedProbeSources sources{scanner_api::ProbeSources{
      scanner_api::BuiltInSensorFactory(), scanner_api::SystemDeviceCounts()}};
  auto device = std::make_shared<sim::type32::NetScannerDevice>();
  bus->Plug(device);
  // Counted, never opened.
  sim::type32::NetScannerConfig alt;
  alt.product_id = sim::type32::kProductIdAlt;
  bus->Plug(std::make_shared<sim::type32::NetScannerDevice>(alt));
  device->PlaceFinger(Pattern());

  ASSERT_EQ(QVS_Init(), QVS_OK);
  int count = 0;
  ASSERT_EQ(QVS_GetScannerNumber(&count), QVS_OK);
  ASSERT_EQ(count, 1) << "the factory makes the network model for 0x0420 only";
  void* handle = nullptr;
  ASSERT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
  EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

}  // namespace
}  // namespace sensor::type32
