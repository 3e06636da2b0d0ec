// The scanner API's own probing finds a network scanner on the process's
// bus, creates this model for it and captures over HID.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/type32/net_scanner_device.h"

namespace sensor::type32 {
namespace {

namespace fp = sim::fingerprint;

fp::Impression OneImpression() {
  fp::GeneratorSettings settings;
  settings.width = 320;
  settings.height = 480;
  const fp::FingerprintGenerator generator = fp::FingerprintGenerator::Create(settings).value();
  const fp::MasterPrint master = generator.Master(fp::Random::DeriveSeed(61, 1), std::nullopt);
  fp::Random random(611);
  return generator.Impress(master, generator.RandomImpressionParams(master, 0.3, random).value(),
                           611)
      .value();
}

TEST(NetScannerThroughTheScannerApi, ProbedCapturedAndExtracted) {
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
  device->PlaceFinger(OneImpression().image);

  ASSERT_EQ(QVS_Init(), QVS_OK);
  int count = 0;
  ASSERT_EQ(QVS_GetScannerNumber(&count), QVS_OK);
  ASSERT_EQ(count, 1) << "the factory makes the network model for 0x0420 only";
  void* handle = nullptr;
  ASSERT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
  EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
  std::vector<uint8_t> out(1024);
  int size = 0, quality = 0;
  EXPECT_EQ(QVS_ExtractEx(handle, static_cast<int>(out.size()), out.data(), &size, &quality),
            QVS_OK);
  EXPECT_GT(size, 0);
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

}  // namespace
}  // namespace sensor::type32
