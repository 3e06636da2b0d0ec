/*
 * Times ExtractFeatures on one fingerprint image under three pairings of preset kind and variant.
 * Each registered benchmark only names its pair and passes it to a shared loop, so two results
 * differ by those arguments alone.
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/extract/extract_features.h"
#include "engine/extract/tests/test_images.h"
#include "scanner_api/presets/extraction_presets.h"

namespace {

// One extraction of the 257 x 363 fixture per iteration; the copy of the
// image is made outside the timed part.
void ExtractFixture(benchmark::State& state, int kind, int variant) {
  const engine::RowImage fixture = engine::testing::FingerprintFixture();
  // The set and info are made once and handed to each extraction, which keeps their allocation out
  // of the timings.
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  for (auto _ : state) {
    state.PauseTiming();
    engine::RowImage image = fixture.Clone();
    // A new context with the preset applied per iteration, so that no state left in it by one
    // extraction reaches the next.
    engine::ExtractorContext ctx;
    scanner_api::ApplyExtractionDefaults(kind, &ctx);
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine::ExtractFeatures(&ctx, image.width(), image.height(),
                                                     image.rows(), 100, set.get(), info.get(), 384,
                                                     variant));
  }
}

void BM_ExtractFileImageGrid(benchmark::State& state) { ExtractFixture(state, 128, 3); }
void BM_ExtractFileImageBlock(benchmark::State& state) { ExtractFixture(state, 128, 0); }
void BM_ExtractScannerPreset(benchmark::State& state) { ExtractFixture(state, 5, 3); }

BENCHMARK(BM_ExtractFileImageGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractFileImageBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractScannerPreset)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
