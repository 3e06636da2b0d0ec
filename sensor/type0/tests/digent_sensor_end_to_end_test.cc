// Captures through the adapter-device model extract and match: impressions of
// three fingers shown by the virtual adapter library are captured with
// CaptureImage, extracted as the scanner API extracts this kind, and
// verified with the matcher API. Impression 2 of a finger matches impression
// 1; the other fingers do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/minutia_set.h"
#include "engine/match/qvm_api.h"
#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_extraction.h"
#include "sensor/type0/digent_sensor.h"
#include "sensor/type0/tests/adapter_fixture.h"
#include "sim/fingerprint/fingerprint_generator.h"

namespace sensor::type0 {
namespace {

namespace fp = sim::fingerprint;

// The presets and the extraction source must name the same kind, so both take it from here.
constexpr int kAdapterKind = 0;

// The order is the contract with the test's indices: 0 and 1 are two impressions of the first
// finger, 2 is the second finger and 3 the third. The seeds are fixed, so each run works on the
// same prints.
std::vector<fp::Impression> Impressions() {
  fp::GeneratorSettings settings;
  settings.width = kAdapterImageWidth;
  settings.height = kAdapterImageHeight;
  const fp::FingerprintGenerator generator = fp::FingerprintGenerator::Create(settings).value();
  // One seed serves both the drawing of the impression parameters and the impression itself, so a
  // different seed on the same master gives another impression of that finger.
  auto impress = [&](const fp::MasterPrint& master, uint64_t seed) {
    fp::Random random(seed);
    return generator.Impress(master, generator.RandomImpressionParams(master, 0.3, random).value(),
                             seed)
        .value();
  };
  std::vector<fp::MasterPrint> masters;
  for (uint64_t finger = 1; finger <= 3; ++finger)
    masters.push_back(generator.Master(fp::Random::DeriveSeed(53, finger), std::nullopt));
  return {impress(masters[0], 201), impress(masters[0], 202), impress(masters[1], 203),
          impress(masters[2], 204)};
}

// Returns the template cut to its real size. The checks are EXPECT_ because a function with a
// return value cannot use ASSERT_; if a failed extraction leaves size at 0, the result is empty
// and the caller's assertion stops the test.
std::vector<uint8_t> Extract(const uint8_t* image) {
  engine::ExtractorContext settings;
  scanner_api::ApplyExtractionDefaults(kAdapterKind, &settings);
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  std::vector<uint8_t> out(1024);
  int size = 0, quality = 0;
  const scanner_api::ExtractionSource source{kAdapterKind, image, kAdapterImageWidth,
                                             kAdapterImageHeight, 500};
  EXPECT_EQ(scanner_api::ExtractTemplate(source, scanner_api::ExtractionOptions{}, &settings,
                                         {set.get(), info.get()}, static_cast<int>(out.size()),
                                         out.data(), &size, &quality, nullptr),
            0);
  EXPECT_GT(quality, 0);
  // A negative size would become huge as size_t, so it is raised to 0 first.
  out.resize(static_cast<size_t>(std::max(size, 0)));
  return out;
}

TEST(DigentEndToEnd, SecondImpressionMatchesAndOtherFingersDoNot) {
  AdapterLibrary adapter;
  CDigentSensor sensor(0);
  ASSERT_NE(sensor.open_marker(), 0);
  std::vector<std::vector<uint8_t>> templates;
  for (const fp::Impression& print : Impressions()) {
    // The 1 puts an empty frame ahead of the print, so the sensor has an earlier readout to tell
    // the print from.
    adapter.set_image(0, print.image.cells().data(), 1);
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(sensor.CaptureImage(&image, &width, &height), 1);
    // The image points into the sensor's own buffer, which the next capture overwrites, so it is
    // extracted within the same round.
    templates.push_back(Extract(image));
    ASSERT_FALSE(templates.back().empty());
  }
  void* matcher = nullptr;
  ASSERT_EQ(QVM_Create(&matcher), QVM_OK);
  auto verify = [&](size_t a, size_t b) {
    // Starts at neither answer, so a call that leaves it unset fails the expectation for a match
    // as well as for a mismatch.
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
  QVM_Delete(matcher);
}

}  // namespace
}  // namespace sensor::type0
