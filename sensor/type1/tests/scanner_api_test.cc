// The type-1 model through the scanner API: a hung scanner whose index
// moves between two sessions is found by the API's own probing at the
// index another scanner had, and its last print must not come out of
// QVS_CaptureSingleImage as a new capture.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sensor/type1/velmora_sensor.h"
#include "sim/type1/type1_device.h"

namespace sensor::type1 {
namespace {

using Bytes = std::vector<uint8_t>;

// A capture on the hung scanner looks this long, then gives up.
constexpr int kHungTimeoutMs = 1000;

sim::fingerprint::GrayImage Waves(int period) {
  sim::fingerprint::GrayImage print(kImageWidth, kImageHeight);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      print.at(x, y) = static_cast<uint8_t>(128 + 90 * std::sin((x + y / 4) * 2 * M_PI / period));
    }
  }
  return print;
}

sim::type1::Type1Options ScannerOptions(std::string serial) {
  sim::type1::Type1Options options;
  options.serial = std::move(serial);
  return options;
}

// QVS_CaptureSingleImage on scanner `index`: the result and the image buffer.
std::pair<int, Bytes> CaptureThroughTheApi(int index, int timeout_ms) {
  void* handle = nullptr;
  if (QVS_GetScannerHandle(index, &handle) != QVS_OK) return {-1, {}};
  EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout_ms), QVS_OK);
  const int result = QVS_CaptureSingleImage(handle);
  Bytes image(static_cast<size_t>(kImageWidth) * kImageHeight);
  (void)QVS_GetCaptureImageBuffer(handle, image.data());
  return {result, image};
}

// The reproduction: two scanners capture; the second hangs as its
// finger leaves; the application closes the kit, the first scanner is
// pulled out, the kit opens again and captures on scanner 0, which is now
// the hung one.
TEST(Type1ThroughTheScannerApi, AHungScannerFoundAtAnotherIndexHandsOutNoPrint) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  platform::usb::ScopedProcessUsbHost host(bus);
  scanner_api::testing::ScopedProbeSources sources{scanner_api::ProbeSources{
      scanner_api::BuiltInSensorFactory(), scanner_api::SystemDeviceCounts()}};
  auto first = std::make_shared<sim::type1::Type1Device>(Waves(9), ScannerOptions("A"));
  auto hung = std::make_shared<sim::type1::Type1Device>(Waves(13), ScannerOptions("B"));
  const platform::usb::DeviceId first_id = bus->Plug(first);
  bus->Plug(hung);

  ASSERT_EQ(QVS_Init(), QVS_OK);
  int count = 0;
  ASSERT_EQ(QVS_GetScannerNumber(&count), QVS_OK);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(CaptureThroughTheApi(0, 5000).first, QVS_OK);
  const auto [second_result, last_print] = CaptureThroughTheApi(1, 5000);
  ASSERT_EQ(second_result, QVS_OK);

  hung->FreezeSensor(true);
  hung->SetPrint(std::nullopt);
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
  bus->Unplug(first_id);
  ASSERT_EQ(QVS_Init(), QVS_OK);
  ASSERT_EQ(QVS_GetScannerNumber(&count), QVS_OK);
  ASSERT_EQ(count, 1);
  const int captures_before = hung->captures();
  const auto [result, image] = CaptureThroughTheApi(0, kHungTimeoutMs);
  EXPECT_EQ(result, QVS_ERR_CAPTURE_FAILED) << "the capture on the hung scanner";
  EXPECT_NE(image, last_print) << "the hung scanner's last print left through the image buffer";
  EXPECT_GE(hung->captures() - captures_before, 2) << "it went on looking after the repeat";
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

}  // namespace
}  // namespace sensor::type1
