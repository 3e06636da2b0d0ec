// Cost of synthetic prints: a master (ridge growth and ground truth) and one
// impression, at typical sensor sizes. Goal: well under a second per image.
#include <benchmark/benchmark.h>

#include <string>

#include "sim/fingerprint/fingerprint_generator.h"

namespace {

using sim::fingerprint::FingerClass;
using sim::fingerprint::FingerprintGenerator;
using sim::fingerprint::GeneratorSettings;
using sim::fingerprint::ImpressionPreset;
using sim::fingerprint::Random;

// Square sensor whose side is the benchmark's argument: Arg(300) gives a 300 x 300 generator.
FingerprintGenerator Generator(benchmark::State& state) {
  GeneratorSettings settings;
  settings.width = static_cast<int>(state.range(0));
  settings.height = static_cast<int>(state.range(0));
  return FingerprintGenerator::Create(settings).value();
}

void BM_Master(benchmark::State& state) {
  const FingerprintGenerator generator = Generator(state);
  uint64_t seed = 0;
  for (auto _ : state) {
    // The seed runs 1, 2, 3, ... so the time is a mean over different masters, and a rerun starts
    // with the same ones.
    benchmark::DoNotOptimize(generator.Master(++seed, FingerClass::kWhorl));
  }
}
BENCHMARK(BM_Master)->Arg(300)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_Impression(benchmark::State& state) {
  const FingerprintGenerator generator = Generator(state);
  // The master is grown once, before the loop, so its cost stays out of the impression timing.
  const auto master = generator.Master(1, FingerClass::kLeftLoop);
  uint64_t seed = 0;
  for (auto _ : state) {
    // Seeding anew from the counter makes iteration n depend on n alone. The same seed goes on to
    // Impress, and drawing the parameters is part of the timed work.
    Random random(++seed);
    const auto params = generator.RandomImpressionParams(master, 1.0, random);
    benchmark::DoNotOptimize(generator.Impress(master, params.value(), seed));
  }
}
BENCHMARK(BM_Impression)->Arg(300)->Arg(400)->Unit(benchmark::kMillisecond);

// One 400 x 400 impression per preset (index into kImpressionPresets): the
// skin and platen effects should not make an impression much dearer.
void BM_ImpressionPreset(benchmark::State& state) {
  GeneratorSettings settings;
  settings.width = 400;
  settings.height = 400;
  const FingerprintGenerator generator = FingerprintGenerator::Create(settings).value();
  const auto master = generator.Master(1, FingerClass::kLeftLoop);
  const ImpressionPreset preset =
      sim::fingerprint::kImpressionPresets[static_cast<size_t>(state.range(0))];
  // The label puts the preset's name beside its index in the results.
  state.SetLabel(std::string(sim::fingerprint::ImpressionPresetName(preset)));
  uint64_t seed = 0;
  for (auto _ : state) {
    Random random(++seed);
    const auto params = generator.RandomImpressionParams(master, 1.0, random, preset);
    benchmark::DoNotOptimize(generator.Impress(master, params.value(), seed));
  }
}
// DenseRange includes both ends, so indices 0 to 5 are run; kImpressionPresets must hold at least
// six entries, as the index is used unchecked.
BENCHMARK(BM_ImpressionPreset)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_CreateGenerator(benchmark::State& state) {
  // Settings are rebuilt and Create is run on each pass, the set-up that the other benchmarks do
  // before their loops.
  for (auto _ : state) benchmark::DoNotOptimize(Generator(state));
}
BENCHMARK(BM_CreateGenerator)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
