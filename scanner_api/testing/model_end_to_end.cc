/*
 * Supplies the steps of an end-to-end check on generated fingerprints: make impressions, extract a
 * template from each image, and verify two templates against each other. Failures inside the
 * helpers are recorded as test failures, and the helpers still return a value.
 */
#include "scanner_api/testing/model_end_to_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "engine/match/qvm_api.h"
#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_extraction.h"

namespace scanner_api::testing {

namespace fp = sim::fingerprint;

// Impressions 0 and 1 show the same finger, 2 and 3 two other fingers, so a caller has one
// matching pair and several that differ. The impressions use the seeds `first_seed` to
// `first_seed` + 3, so equal arguments ask for the same prints again.
std::vector<fp::Impression> FourImpressions(int width, int height, uint64_t master_seed,
                                            uint64_t first_seed) {
  fp::GeneratorSettings settings;
  settings.width = width;
  settings.height = height;
  const fp::FingerprintGenerator generator = fp::FingerprintGenerator::Create(settings).value();
  auto impress = [&](const fp::MasterPrint& master, uint64_t seed) {
    fp::Random random(seed);
    return generator
        .Impress(master, generator.RandomImpressionParams(master, 0.3, random).value(), seed)
        .value();
  };
  std::vector<fp::MasterPrint> masters;
  for (uint64_t finger = 1; finger <= 3; ++finger)
    masters.push_back(generator.Master(fp::Random::DeriveSeed(master_seed, finger), std::nullopt));
  return {impress(masters[0], first_seed), impress(masters[0], first_seed + 1),
          impress(masters[1], first_seed + 2), impress(masters[2], first_seed + 3)};
}

ModelExtraction::ModelExtraction(int kind, int width, int height)
    : kind_(kind), width_(width), height_(height) {
  ApplyExtractionDefaults(kind_, &settings_);
  engine::CreateMinutiaSet(&set_, &info_);
}

ModelExtraction::~ModelExtraction() = default;

// The settings, set and info of the object are reused by every call, so calls on one object must
// not overlap.
std::vector<uint8_t> ModelExtraction::Extract(const uint8_t* image) {
  std::vector<uint8_t> out(1024);
  int size = 0, quality = 0;
  const ExtractionSource source{kind_, image, width_, height_, 500};
  EXPECT_EQ(ExtractTemplate(source, ExtractionOptions{}, &settings_, {set_.get(), info_.get()},
                            static_cast<int>(out.size()), out.data(), &size, &quality, nullptr),
            0);
  EXPECT_GT(quality, 0);
  // A negative size would turn into a huge size_t, so it is raised to 0.
  out.resize(static_cast<size_t>(std::max(size, 0)));
  return out;
}

int VerifyTemplates(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  void* matcher = nullptr;
  if (QVM_Create(&matcher) != QVM_OK) return -1;
  // Stays -1 unless the matcher stores its answer; a matcher that cannot be created gives -1 as
  // well.
  int verified = -1;
  EXPECT_EQ(QVM_Verify(matcher, a.data(), static_cast<int>(a.size()), b.data(),
                       static_cast<int>(b.size()), &verified),
            QVM_OK);
  QVM_Delete(matcher);
  return verified;
}

}  // namespace scanner_api::testing
