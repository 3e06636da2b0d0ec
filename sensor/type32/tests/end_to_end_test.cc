// Prints captured through the network scanner model, over HID and over
// HTTP, extract with the type-32 presets and verify: another impression of
// the same finger matches, other fingers do not.
//
// The conformance run over every registered model
// (scanner_api/conformance/tests/end_to_end_test.cc) captures this model over
// HID only: the registry's factory opens it with the kit's HTTP port, where
// no virtual server listens. The image path over HTTP, and a match across the
// two paths, stay checked here, where the model is given the server's port.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/hid/simulated_hid_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/testing/model_end_to_end.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/type32/net_scanner_device.h"
#include "sim/type32/net_scanner_http_server.h"

namespace sensor::type32 {
namespace {

namespace fp = sim::fingerprint;

constexpr int kNetKind = 32;
constexpr int kWidth = 320;
constexpr int kHeight = 480;

// Two impressions of finger A, one each of fingers B and C.
std::vector<fp::Impression> Impressions() {
  return scanner_api::testing::FourImpressions(kWidth, kHeight, 47, 401);
}

// Captures `print` through the model, over HTTP when `http`, else over HID.
std::vector<uint8_t> CaptureImageOf(const fp::Impression& print, bool http) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  auto host = std::make_shared<platform::hid::SimulatedHidHost>(bus);
  sim::type32::NetScannerConfig config;
  if (http) config.ip = {127, 0, 0, 1};
  auto device = std::make_shared<sim::type32::NetScannerDevice>(config);
  bus->Plug(device);
  sim::type32::NetScannerHttpServer server(device);
  const int port = http ? server.Start() : 1;
  CVelmoraNetSensor sensor(0, NetSensorOptions{host, nullptr, static_cast<uint16_t>(port)});
  EXPECT_EQ(sensor.http_available(), http);
  device->PlaceFinger(print.image);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  if (sensor.CaptureImage(&image, &width, &height) != 1) {
    ADD_FAILURE() << "no capture";
    return {};
  }
  return std::vector<uint8_t>(image, image + kWidth * kHeight);
}

TEST(NetScannerEndToEnd, SameFingerMatchesOverBothPathsOthersDoNot) {
  const std::vector<fp::Impression> prints = Impressions();
  scanner_api::testing::ModelExtraction extraction(kNetKind, kWidth, kHeight);
  std::vector<std::vector<uint8_t>> templates;
  for (size_t i = 0; i < prints.size(); ++i) {
    // Impressions 0 and 2 over HID, 1 and 3 over HTTP.
    const std::vector<uint8_t> image = CaptureImageOf(prints[i], i % 2 == 1);
    ASSERT_EQ(image.size(), size_t{kWidth * kHeight});
    templates.push_back(extraction.Extract(image.data()));
    ASSERT_FALSE(templates.back().empty());
  }
  auto verify = [&](size_t a, size_t b) {
    return scanner_api::testing::VerifyTemplates(templates[a], templates[b]);
  };
  EXPECT_EQ(verify(0, 1), 1) << "impression 2 of finger A (HID against HTTP)";
  EXPECT_EQ(verify(0, 2), 0) << "finger B";
  EXPECT_EQ(verify(0, 3), 0) << "finger C";
  EXPECT_EQ(verify(2, 3), 0) << "finger B against C";
}

}  // namespace
}  // namespace sensor::type32
