/*
 * Turns a seed into one synthetic fingerprint of the given size: the settings make a generator,
 * its master print is drawn from the seed, and an impression of it is taken with that same seed.
 */
#include "sim/frame_pair/generated_print.h"

#include "sim/fingerprint/fingerprint_generator.h"

namespace sim::frame_pair {

std::optional<sim::fingerprint::Impression> GeneratedPrint(int width, int height, uint64_t seed) {
  sim::fingerprint::GeneratorSettings settings;
  settings.width = width;
  settings.height = height;
  auto generator = sim::fingerprint::FingerprintGenerator::Create(settings);
  if (!generator.ok()) return std::nullopt;
  const auto master = generator.value().Master(seed, std::nullopt);
  auto print = generator.value().Impress(master, sim::fingerprint::ImpressionParams{}, seed);
  if (!print.ok()) return std::nullopt;
  return std::move(print).value();
}

}  // namespace sim::frame_pair
