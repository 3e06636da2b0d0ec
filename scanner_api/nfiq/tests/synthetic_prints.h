// Synthetic impressions of one finger under the simulator's presets, shared
// by the stand-in's tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/fingerprint/impression_preset.h"

namespace scanner_api::nfiq::testing {

inline constexpr int kPrintWidth = 300;
inline constexpr int kPrintHeight = 400;

struct GrayPrint {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
};

// One impression of finger `seed` under preset `name` ("clean", "realistic",
// "poor").
inline GrayPrint SyntheticPrint(uint64_t seed, std::string_view name) {
  using namespace sim::fingerprint;
  GeneratorSettings settings;
  settings.width = kPrintWidth;
  settings.height = kPrintHeight;
  const auto generator = FingerprintGenerator::Create(settings).value();
  const MasterPrint master = generator.Master(seed, std::nullopt);
  Random random(Random::DeriveSeed(seed, 3));
  const ImpressionPreset preset = ParseImpressionPreset(name).value();
  const double variation = preset == ImpressionPreset::kClean ? 0.0 : 0.5;
  const auto params = generator.RandomImpressionParams(master, variation, random, preset).value();
  const Impression impression = generator.Impress(master, params, seed).value();
  return {impression.image.cells(), impression.image.width(), impression.image.height()};
}

}  // namespace scanner_api::nfiq::testing
