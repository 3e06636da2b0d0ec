// FingerprintGenerator: seeded synthetic fingerprints with ground truth.
//
// Master prints are built stage by stage: finger outline, class and singular
// points, orientation and ridge-period models, ridges grown by Gabor
// filtering, then the ground-truth minutiae of the binarised ridges.
// Impressions of a master vary position, rotation, skin distortion, pressure,
// contact area, noise and the skin and platen conditions of a preset. Output is 500 dpi, 8-bit
// gray, ridges dark.
//
// The same settings and seeds give the same prints, bit for bit, with the
// same build. Example:
//
//   GeneratorSettings settings;
//   settings.width = 400;
//   settings.height = 480;
//   auto generator = FingerprintGenerator::Create(settings);
//   if (!generator.ok()) return Fail(generator.error());
//   auto master = generator.value().Master(seed, std::nullopt);
//   Random random(impression_seed);
//   auto params = generator.value().RandomImpressionParams(master.value(), 1.0, random);
//   auto impression = generator.value().Impress(master.value(), params.value(), impression_seed);
//
// Const after creation: several threads may generate at once.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/fingerprint/impression.h"
#include "sim/fingerprint/impression_preset.h"
#include "sim/fingerprint/master_print.h"
#include "sim/fingerprint/minutiae_detector.h"
#include "sim/fingerprint/orientation_model.h"
#include "sim/fingerprint/random.h"
#include "sim/fingerprint/result.h"
#include "sim/fingerprint/ridge_grower.h"

namespace sim::fingerprint {

struct GeneratorSettings {
  int width = 400;
  int height = 480;
  GrowthSettings growth;
};

class FingerprintGenerator {
 public:
  // Image sides are limited to what fingers and scanners need (an 8-bit
  // image of a few megabytes at most).
  static constexpr int kMinSide = 96;
  static constexpr int kMaxSide = 2048;
  static constexpr int kMaxIterations = 200;

  static Result<FingerprintGenerator> Create(const GeneratorSettings& settings);

  // The master of one finger; a random class when `finger_class` is empty.
  MasterPrint Master(uint64_t seed, std::optional<FingerClass> finger_class) const;
  // `variation` in [0, 1] scales every random departure from a clean,
  // centred, undistorted, full-contact impression (0 gives exactly that);
  // `preset` sets the skin and scanner conditions (see impression_preset.h).
  Result<ImpressionParams> RandomImpressionParams(
      const MasterPrint& master, double variation, Random& random,
      ImpressionPreset preset = ImpressionPreset::kClean) const;
  Result<Impression> Impress(const MasterPrint& master, const ImpressionParams& params,
                             uint64_t noise_seed) const;

  const GeneratorSettings& settings() const { return settings_; }

 private:
  explicit FingerprintGenerator(const GeneratorSettings& settings);

  GeneratorSettings settings_;
  RidgeGrower grower_;
  MinutiaeDetector detector_;
};

}  // namespace sim::fingerprint
