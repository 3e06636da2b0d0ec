// Captures through the type-3 model extract and match: impressions of three
// fingers shown by the virtual type-3 module are captured with CaptureImage,
// extracted into the compact template with the type-3 scanner's extraction
// settings, and verified with the matcher API. Impression 2 of a finger
// matches impression 1; the other fingers do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/minutia_set.h"
#include "engine/match/qvm_api.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_extraction.h"
#include "sensor/type3/velmora_sensor3.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/fingerprint/fingerprint_generator.h"

namespace sensor::type3 {
namespace {

namespace fp = sim::fingerprint;

constexpr int kType3Kind = 3;

// Two impressions of finger A, one each of fingers B and C.
std::vector<fp::Impression> Impressions() {
  fp::GeneratorSettings settings;
  settings.width = kImageWidth;
  settings.height = kImageHeight;
  const fp::FingerprintGenerator generator = fp::FingerprintGenerator::Create(settings).value();
  // One seed drives both the random placement parameters and the impression itself, so the same
  // master with seeds 201 and 202 gives two different prints of one finger, and each run repeats
  // them exactly.
  auto impress = [&](const fp::MasterPrint& master, uint64_t seed) {
    fp::Random random(seed);
    return generator
        .Impress(master, generator.RandomImpressionParams(master, 0.3, random).value(), seed)
        .value();
  };
  std::vector<fp::MasterPrint> masters;
  for (uint64_t finger = 1; finger <= 3; ++finger)
    masters.push_back(generator.Master(fp::Random::DeriveSeed(21, finger), std::nullopt));
  // The order is relied on by index below: 0 and 1 are finger A, 2 is B, 3 is C, both in SetPrint
  // and in verify.
  return {impress(masters[0], 201), impress(masters[0], 202), impress(masters[1], 203),
          impress(masters[2], 204)};
}

// Keeps one set of settings and working objects for all extractions; the constructor must fill
// them before the first Extract.
class Extraction {
 public:
  Extraction() {
    scanner_api::ApplyExtractionDefaults(kType3Kind, &settings_);
    engine::CreateMinutiaSet(&set_, &info_);
  }

  // Expects kImageWidth x kImageHeight bytes. Checks use EXPECT because ASSERT cannot return from
  // a non-void function; a failure is recorded and the template is still returned, possibly empty.
  std::vector<uint8_t> Extract(const uint8_t* image) {
    std::vector<uint8_t> out(1024);
    int size = 0, quality = 0;
    const scanner_api::ExtractionSource source{kType3Kind, image, kImageWidth, kImageHeight, 500};
    EXPECT_EQ(scanner_api::ExtractTemplate(source, scanner_api::ExtractionOptions{}, &settings_,
                                           {set_.get(), info_.get()}, static_cast<int>(out.size()),
                                           out.data(), &size, &quality, nullptr),
              0);
    EXPECT_GT(quality, 0);
    // Trims the 1024-byte buffer to the bytes written. A negative size is clamped first: -1 cast
    // to size_t would be a huge length and resize would throw.
    out.resize(static_cast<size_t>(std::max(size, 0)));
    return out;
  }

 private:
  engine::ExtractorContext settings_;
  std::unique_ptr<engine::MinutiaSet> set_;
  std::unique_ptr<engine::ExtractionInfo> info_;
};

TEST(Type3EndToEnd, SecondImpressionMatchesAndOtherFingersDoNot) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  auto device = std::make_shared<sim::camera_module::CameraModuleDevice>(
      Impressions(), sim::camera_module::Type3Options());
  // Plugged in before the sensor is constructed, so that index 0 exists when the sensor looks for
  // it.
  bus->Plug(device);
  CVelmoraSensor3 sensor(0, nullptr, platform::usb::DeviceManager::Create(bus), clock);
  ASSERT_EQ(sensor.device_index(), 0);
  sensor.SetTimeout(3000);

  Extraction extraction;
  std::vector<std::vector<uint8_t>> templates;
  for (size_t i = 0; i < 4; ++i) {
    device->SetPrint(i);
    uint8_t* image = nullptr;
    ASSERT_EQ(sensor.CaptureImage(&image, nullptr, nullptr), 1) << i;
    // Extracted before the next capture, so no image pointer has to outlive its own pass.
    templates.push_back(extraction.Extract(image));
    // Stops here on an empty template, which would otherwise reach the matcher as a zero-length
    // input.
    ASSERT_FALSE(templates.back().empty());
  }
  void* matcher = nullptr;
  ASSERT_EQ(QVM_Create(&matcher), QVM_OK);
  auto verify = [&](size_t a, size_t b) {
    // Starts at -1, so a call that leaves it unset fails the expectations of 1 and of 0 alike.
    int verified = -1;
    EXPECT_EQ(QVM_Verify(matcher, templates[a].data(), static_cast<int>(templates[a].size()),
                         templates[b].data(), static_cast<int>(templates[b].size()), &verified),
              QVM_OK);
    return verified;
  };
  EXPECT_EQ(verify(0, 1), 1) << "impression 2 of finger A";
  EXPECT_EQ(verify(0, 2), 0) << "finger B";
  EXPECT_EQ(verify(0, 3), 0) << "finger C";
  EXPECT_EQ(verify(2, 3), 0) << "finger B against C";
  // Reached even after a wrong verdict, since verify and the checks above use EXPECT, which does
  // not leave the test.
  QVM_Delete(matcher);
}

}  // namespace
}  // namespace sensor::type3
