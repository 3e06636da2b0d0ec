// Prints captured through the network scanner model, over HID and over
// HTTP, extract with the type-32 presets and verify: another impression of
// the same finger matches, other fingers do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/core/minutia_set.h"
#include "engine/match/qvm_api.h"
#include "platform/hid/simulated_hid_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_extraction.h"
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
  fp::GeneratorSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  const fp::FingerprintGenerator generator = fp::FingerprintGenerator::Create(settings).value();
  auto impress = [&](const fp::MasterPrint& master, uint64_t seed) {
    fp::Random random(seed);
    return generator
        .Impress(master, generator.RandomImpressionParams(master, 0.3, random).value(), seed)
        .value();
  };
  std::vector<fp::MasterPrint> masters;
  for (uint64_t finger = 1; finger <= 3; ++finger)
    masters.push_back(generator.Master(fp::Random::DeriveSeed(47, finger), std::nullopt));
  return {impress(masters[0], 401), impress(masters[0], 402), impress(masters[1], 403),
          impress(masters[2], 404)};
}

std::vector<uint8_t> Extract(const uint8_t* image) {
  engine::ExtractorContext settings;
  scanner_api::ApplyExtractionDefaults(kNetKind, &settings);
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  std::vector<uint8_t> out(1024);
  int size = 0, quality = 0;
  const scanner_api::ExtractionSource source{kNetKind, image, kWidth, kHeight, 500};
  EXPECT_EQ(scanner_api::ExtractTemplate(source, scanner_api::ExtractionOptions{}, &settings,
                                         {set.get(), info.get()}, static_cast<int>(out.size()),
                                         out.data(), &size, &quality, nullptr),
            0);
  out.resize(static_cast<size_t>(std::max(size, 0)));
  return out;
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
  std::vector<std::vector<uint8_t>> templates;
  for (size_t i = 0; i < prints.size(); ++i) {
    // Impressions 0 and 2 over HID, 1 and 3 over HTTP.
    const std::vector<uint8_t> image = CaptureImageOf(prints[i], i % 2 == 1);
    ASSERT_EQ(image.size(), size_t{kWidth * kHeight});
    templates.push_back(Extract(image.data()));
    ASSERT_FALSE(templates.back().empty());
  }
  void* matcher = nullptr;
  ASSERT_EQ(QVM_Create(&matcher), QVM_OK);
  auto verify = [&](size_t a, size_t b) {
    int verified = -1;
    EXPECT_EQ(QVM_Verify(matcher, templates[a].data(), static_cast<int>(templates[a].size()),
                         templates[b].data(), static_cast<int>(templates[b].size()), &verified),
              QVM_OK);
    return verified;
  };
  EXPECT_EQ(verify(0, 1), 1) << "impression 2 of finger A (HID against HTTP)";
  EXPECT_EQ(verify(0, 2), 0) << "finger B";
  EXPECT_EQ(verify(0, 3), 0) << "finger C";
  EXPECT_EQ(verify(2, 3), 0) << "finger B against C";
  QVM_Delete(matcher);
}

}  // namespace
}  // namespace sensor::type32
