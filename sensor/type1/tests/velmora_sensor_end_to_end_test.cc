// Captures through the type-1 model extract and match: impressions of three
// fingers shown by the virtual first-generation scanner are captured with
// CaptureImage, extracted as the scanner API extracts this kind (enlarged by
// 8 %), and verified with the matcher API. Impression 2 of a finger matches
// impression 1; the other fingers do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/minutia_set.h"
#include "engine/match/qvm_api.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_extraction.h"
#include "sensor/type1/velmora_sensor.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/type1/type1_device.h"

namespace sensor::type1 {
namespace {

namespace fp = sim::fingerprint;

constexpr int kType1Kind = 1;
constexpr size_t kImageSize = size_t{kImageWidth} * kImageHeight;

// Two impressions of finger A, one each of fingers B and C.
std::vector<fp::Impression> Impressions() {
  fp::GeneratorSettings settings;
  settings.width = kImageWidth;
  settings.height = kImageHeight;
  const fp::FingerprintGenerator generator = fp::FingerprintGenerator::Create(settings).value();
  // One seed drives both the random parameters and the impression, so a run can be repeated
  // exactly. Two seeds on the same master give two different impressions of one finger.
  auto impress = [&](const fp::MasterPrint& master, uint64_t seed) {
    fp::Random random(seed);
    return generator.Impress(master, generator.RandomImpressionParams(master, 0.3, random).value(),
                             seed)
        .value();
  };
  // Each finger's seed is derived from the same base, 41, and its number, which keeps the three
  // masters reproducible.
  std::vector<fp::MasterPrint> masters;
  for (uint64_t finger = 1; finger <= 3; ++finger)
    masters.push_back(generator.Master(fp::Random::DeriveSeed(41, finger), std::nullopt));
  // The test addresses the prints by position: 0 and 1 are finger A, 2 is B, 3 is C.
  return {impress(masters[0], 101), impress(masters[0], 102), impress(masters[1], 103),
          impress(masters[2], 104)};
}

// Holds the settings and working sets that successive extractions share. The constructor applies
// the defaults of this scanner kind and creates the sets before Extract hands out raw pointers to
// them.
class Type1Extraction {
 public:
  Type1Extraction() {
    scanner_api::ApplyExtractionDefaults(kType1Kind, &settings_);
    engine::CreateMinutiaSet(&set_, &info_);
  }

  std::vector<uint8_t> Extract(const uint8_t* image) {
    // 1024 bytes is the capacity passed to the extraction; the length it reports then cuts the
    // vector to the template itself.
    std::vector<uint8_t> out(1024);
    int size = 0, quality = 0;
    const scanner_api::ExtractionSource source{kType1Kind, image, kImageWidth, kImageHeight, 500};
    EXPECT_EQ(scanner_api::ExtractTemplate(source, scanner_api::ExtractionOptions{}, &settings_,
                                           {set_.get(), info_.get()},
                                           static_cast<int>(out.size()), out.data(), &size,
                                           &quality, nullptr),
              0);
    EXPECT_GT(quality, 0);
    // A negative size cast to size_t would become a huge length, so it is raised to 0 first; the
    // caller then sees an empty template and stops.
    out.resize(static_cast<size_t>(std::max(size, 0)));
    return out;
  }

 private:
  engine::ExtractorContext settings_;
  std::unique_ptr<engine::MinutiaSet> set_;
  std::unique_ptr<engine::ExtractionInfo> info_;
};

// Every print gets its own clock, bus and scanner, so index 0 can only be the device showing this
// print. The host is set up before the sensor is built and, being declared earlier, outlives it.
std::vector<uint8_t> CaptureImageOf(const fp::Impression& print) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  platform::usb::ScopedProcessUsbHost host(bus);
  bus->Plug(std::make_shared<sim::type1::Type1Device>(print.image));
  CVelmoraSensor sensor(0, clock);
  EXPECT_NE(sensor.open_marker(), 0);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  if (sensor.CaptureImage(&image, &width, &height) != 1) {
    // The fatal ASSERT macros need a function returning void, so the failure is recorded here and
    // the empty result trips the caller's size check.
    ADD_FAILURE() << "no capture";
    return {};
  }
  // The pixels are copied while the sensor still exists; the returned vector does not depend on
  // the sensor's lifetime.
  return std::vector<uint8_t>(image, image + kImageSize);
}

TEST(Type1EndToEnd, SecondImpressionMatchesAndOtherFingersDoNot) {
  const std::vector<fp::Impression> prints = Impressions();
  Type1Extraction extraction;
  std::vector<std::vector<uint8_t>> templates;
  for (const fp::Impression& print : prints) {
    const std::vector<uint8_t> image = CaptureImageOf(print);
    // Fatal, because the extraction is told the full width and height and must not be given a
    // shorter buffer.
    ASSERT_EQ(image.size(), kImageSize);
    templates.push_back(extraction.Extract(image.data()));
    ASSERT_FALSE(templates.back().empty());
  }
  void* matcher = nullptr;
  ASSERT_EQ(QVM_Create(&matcher), QVM_OK);
  auto verify = [&](size_t a, size_t b) {
    // Neither verdict is -1, so a call that leaves the value unset cannot pass for "no match".
    int verified = -1;
    EXPECT_EQ(QVM_Verify(matcher, templates[a].data(), static_cast<int>(templates[a].size()),
                         templates[b].data(), static_cast<int>(templates[b].size()), &verified),
              QVM_OK);
    return verified;
  };
  EXPECT_EQ(verify(0, 1), 1) << "impression 2 of finger A";
  EXPECT_EQ(verify(0, 2), 0) << "finger B";
  EXPECT_EQ(verify(0, 3), 0) << "finger C";
  // Neither print is from finger A here, so the matcher must also keep two other fingers apart.
  EXPECT_EQ(verify(2, 3), 0) << "finger B against C";
  QVM_Delete(matcher);
}

}  // namespace
}  // namespace sensor::type1
