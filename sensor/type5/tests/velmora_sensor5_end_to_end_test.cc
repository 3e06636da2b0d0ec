// Captures through the type-5 model extract and match: impressions of a few fingers shown by the
// virtual type-5 scanner are captured with CaptureImage, extracted into the compact template with
// the type-5 scanner's extraction settings, and verified with the matcher API. Impression 2 of a
// finger matches impression 1; the other fingers do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/testing/model_end_to_end.h"
#include "sensor/type5/dk_u600_transport.h"
#include "sensor/type5/frame_geometry.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type5/type5_device.h"

namespace sensor::type5 {
namespace {

namespace fp = sim::fingerprint;

constexpr int kType5Kind = 5;
// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
constexpr int kEndToEndTimeoutMs = 240'000;

// Two impressions of finger A, one each of fingers B and C.
std::vector<fp::Impression> Impressions() {
  return scanner_api::testing::FourImpressions(kImageWidth, kImageHeight, 31, 301);
}

// Captures `print` through the model on a freshly plugged scanner.
std::vector<uint8_t> CaptureImageOf(const fp::Impression& print) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  auto device = std::make_shared<sim::type5::Type5Device>(print, sim::type5::Type5Options{},
                                                           platform::SystemClock());
  bus->Plug(device);
  auto sensor = CreateVelmoraSensor5(0, nullptr, platform::usb::DeviceManager::Create(bus));
  EXPECT_EQ(sensor->open_index(), 0);
  sensor->SetTimeout(kEndToEndTimeoutMs);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  if (sensor->CaptureImage(&image, &width, &height) != 1) {
    ADD_FAILURE() << "no capture";
    return {};
  }
  return std::vector<uint8_t>(image, image + kImageSize);
}

TEST(Type5EndToEnd, SecondImpressionMatchesAndOtherFingersDoNot) {
  const std::vector<fp::Impression> prints = Impressions();
  scanner_api::testing::ModelExtraction extraction(kType5Kind, kImageWidth, kImageHeight);
  std::vector<std::vector<uint8_t>> templates;
  for (const fp::Impression& print : prints) {
    const std::vector<uint8_t> image = CaptureImageOf(print);
    ASSERT_EQ(image.size(), size_t{kImageSize});
    templates.push_back(extraction.Extract(image.data()));
    ASSERT_FALSE(templates.back().empty());
  }
  auto verify = [&](size_t a, size_t b) {
    return scanner_api::testing::VerifyTemplates(templates[a], templates[b]);
  };
  EXPECT_EQ(verify(0, 1), 1) << "impression 2 of finger A";
  EXPECT_EQ(verify(0, 2), 0) << "finger B";
  EXPECT_EQ(verify(0, 3), 0) << "finger C";
  EXPECT_EQ(verify(2, 3), 0) << "finger B against C";
}

}  // namespace
}  // namespace sensor::type5
