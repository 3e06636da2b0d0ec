// Speed of quality modes 0 (feature score) and 1 (segmentation quality) on
// a 300 x 400 synthetic impression: both run the whole stand-in.
#include <benchmark/benchmark.h>

#include <vector>

#include "scanner_api/core/qvs_api.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/fingerprint/impression_preset.h"

namespace {

// The seeds are fixed, so both benchmarks time the same image on each run. The size set here must
// agree with the 300 and 400 passed to the quality call.
std::vector<uint8_t> Print() {
  using namespace sim::fingerprint;
  GeneratorSettings settings;
  settings.width = 300;
  settings.height = 400;
  const auto generator = FingerprintGenerator::Create(settings).value();
  const MasterPrint master = generator.Master(21, std::nullopt);
  Random random(5);
  const auto params =
      generator.RandomImpressionParams(master, 0.5, random, ImpressionPreset::kRealistic).value();
  return generator.Impress(master, params, 21).value().image.cells();
}

// The null first output leaves the score as the one result asked for. The image is made before the
// loop and so is not timed.
void BM_QualityMode0(benchmark::State& state) {
  const std::vector<uint8_t> image = Print();
  int score = 0;
  for (auto _ : state) {
    GetSegFPQualityEx(image.data(), 300, 400, nullptr, &score);
    benchmark::DoNotOptimize(score);
  }
}
BENCHMARK(BM_QualityMode0)->Unit(benchmark::kMillisecond);

// The counterpart of the benchmark above, with the score pointer null; otherwise the two are
// alike, so their times compare directly.
void BM_QualityMode1(benchmark::State& state) {
  const std::vector<uint8_t> image = Print();
  int quality = 0;
  for (auto _ : state) {
    GetSegFPQualityEx(image.data(), 300, 400, &quality, nullptr);
    benchmark::DoNotOptimize(quality);
  }
}
BENCHMARK(BM_QualityMode1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
