// Captures through the type-2 model extract and match: impressions of three
// fingers shown by the virtual type-2 module are captured with CaptureImage,
// extracted into the compact template with the type-2 scanner's extraction
// settings, and verified with the matcher API. Impression 2 of a finger
// matches impression 1; the other fingers do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/testing/model_end_to_end.h"
#include "sensor/type2/velmora_sensor2.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/fingerprint/fingerprint_generator.h"

namespace sensor::type2 {
namespace {

namespace fp = sim::fingerprint;

constexpr int kType2Kind = 2;

// Two impressions of finger A, one each of fingers B and C.
std::vector<fp::Impression> Impressions() {
  return scanner_api::testing::FourImpressions(kImageWidth, kImageHeight, 21, 201);
}

TEST(Type2EndToEnd, SecondImpressionMatchesAndOtherFingersDoNot) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  auto device = std::make_shared<sim::camera_module::CameraModuleDevice>(
      Impressions(), sim::camera_module::Type2Options());
  bus->Plug(device);
  CVelmoraSensor2 sensor(0, nullptr, platform::usb::DeviceManager::Create(bus), clock);
  ASSERT_EQ(sensor.device_index(), 0);

  scanner_api::testing::ModelExtraction extraction(kType2Kind, kImageWidth, kImageHeight);
  std::vector<std::vector<uint8_t>> templates;
  for (size_t i = 0; i < 4; ++i) {
    device->SetPrint(i);
    uint8_t* image = nullptr;
    ASSERT_EQ(sensor.CaptureImage(&image, nullptr, nullptr), 1) << i;
    templates.push_back(extraction.Extract(image));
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
}  // namespace sensor::type2
