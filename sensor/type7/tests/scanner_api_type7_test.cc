// The type-7 model through the scanner API's public functions: a virtual type-7 scanner on the
// process's simulated bus is found by QVS_Init through the built-in factory, reports its model,
// and captures a single image through the model's capture flow.
#include <gtest/gtest.h>

#include <memory>

#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type7/type7_device.h"

namespace scanner_api {
namespace {

// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
constexpr int kScannerApiTimeoutMs = 240'000;

TEST(ScannerApiType7Test, TheFactoryMakesTheType7ModelAndItCaptures) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  platform::usb::ScopedProcessUsbHost host{bus};
  testing::ScopedProbeSources sources{ProbeSources{BuiltInSensorFactory(), SystemDeviceCounts()}};
  sim::type7::FramePairConfig config = sim::type7::Type7Config();
  config.script = sim::frame_pair::PlacementScript({.empty = 3});
  bus->Plug(std::make_shared<sim::type7::Type7Device>(
      *sim::frame_pair::GeneratedPrint(300, 400, 17), std::move(config), platform::SystemClock()));

  ASSERT_EQ(QVS_Init(), QVS_OK);
  int count = 0;
  ASSERT_EQ(QVS_GetScannerNumber(&count), QVS_OK);
  ASSERT_EQ(count, 1);
  void* handle = nullptr;
  ASSERT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
  int timeout = kScannerApiTimeoutMs;
  EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
  EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

}  // namespace
}  // namespace scanner_api
