// Fingers in a row on one open type-4 module extract and match: impressions
// of three fingers shown one after another by the virtual type-4 module are
// captured by one model object with CaptureImage, extracted into the compact
// template with the type-4 scanner's extraction settings, and verified with
// the matcher API. Impression 2 of a finger matches impression 1; the other
// fingers do not.
//
// The conformance run over every registered model
// (scanner_api/conformance/tests/end_to_end_test.cc) takes each finger on a
// freshly opened type-4 scanner. This check stays beside the model because it
// needs a module that keeps the finger where it lies from one capture to the
// next: the registry's virtual module shifts it at every capture (a new
// impression each time), and with that the second finger on one open scanner
// never settles and the capture waits out its timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/testing/model_end_to_end.h"
#include "sensor/type4/velmora_sensor4.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/fingerprint/fingerprint_generator.h"

namespace sensor::type4 {
namespace {

namespace fp = sim::fingerprint;

constexpr int kType4Kind = 4;

// Two impressions of finger A, one each of fingers B and C.
std::vector<fp::Impression> Impressions() {
  return scanner_api::testing::FourImpressions(kImageWidth, kImageHeight, 41, 401);
}

TEST(Type4EndToEnd, SecondImpressionMatchesAndOtherFingersDoNot) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  auto options = sim::camera_module::Type4Options();
  // Frames at the module's rate, so a capture that never settles times out.
  options.frame_period_ms = 40;
  // Each capture shows another impression already; no further shift.
  options.new_impression_each_capture = false;
  auto device = std::make_shared<sim::camera_module::CameraModuleDevice>(Impressions(), options);
  bus->Plug(device);
  CVelmoraSensor4 sensor(0, nullptr, platform::usb::DeviceManager::Create(bus), clock);
  ASSERT_EQ(sensor.device_index(), 0);
  sensor.SetTimeout(3000);

  scanner_api::testing::ModelExtraction extraction(kType4Kind, kImageWidth, kImageHeight);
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
}  // namespace sensor::type4
