// Per-frame costs of the optical models' processing: the compensation of a raw frame through
// the preset's maps, the multi-exposure merge, and the content decision with the exposure rule
// that AUTOCAPTURE runs on every normal frame; the once-per-preset map building for reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "diag/common/compensation_remap.h"
#include "diag/common/is_image.h"
#include "diag/common/merge_exposures.h"
#include "diag/common/sensor_analysis.h"

namespace {

diag::CISImage Texture(int width, int height, int phase) {
  diag::CISImage image(width, height);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      image.Row(i)[j] =
          static_cast<unsigned char>((i * 37 + j * 91 + (i * j) % 53 + phase) % 256);
    }
  }
  return image;
}

void BM_ApplyCompensation(benchmark::State& state, const char* preset, int width, int height) {
  diag::CompensationRemap remap;
  remap.LoadCompensationPreset(preset);
  const diag::CISImage raw = Texture(width, height, 0);
  diag::CISImage out;
  for (auto _ : state) {
    remap.ApplyCompensation(raw, out);
    benchmark::DoNotOptimize(out.Data());
  }
}
BENCHMARK_CAPTURE(BM_ApplyCompensation, oxel2_640x480, "oxel2", 640, 480)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ApplyCompensation, trefflite_1240x422, "trefflite", 1240, 422)
    ->Unit(benchmark::kMillisecond);

void BM_BuildCompensationMaps(benchmark::State& state) {
  diag::CompensationRemap remap;
  for (auto _ : state) {
    benchmark::DoNotOptimize(remap.LoadCompensationPreset("oxel2"));
    benchmark::DoNotOptimize(remap.LoadCompensationPreset("trefflite"));
  }
}
BENCHMARK(BM_BuildCompensationMaps)->Unit(benchmark::kMillisecond);

void BM_MergeExposures352x496(benchmark::State& state) {
  const diag::CISImage background = Texture(352, 496, 200);
  const diag::CISImage current = Texture(352, 496, 10);
  const diag::CISImage merge = Texture(352, 496, 20);
  diag::CISImage out(352, 496);
  diag::MergeWorkspace workspace;
  for (auto _ : state) {
    diag::MergeExposures(background.Data(), current.Data(), merge.Data(), out.Data(), 496, 352,
                         diag::kFingerOnGains, true, workspace);
    benchmark::DoNotOptimize(out.Data());
  }
}
BENCHMARK(BM_MergeExposures352x496)->Unit(benchmark::kMillisecond);

// What AUTOCAPTURE computes on a normal frame: the content decision of both kinds and the
// exposure rule.
void BM_ContentDecision1240x422(benchmark::State& state) {
  const diag::CISImage normal = Texture(1240, 422, 0);
  const diag::CISImage adaptive = Texture(1240, 422, 30);
  diag::ContentScratch scratch;
  for (auto _ : state) {
    int level = 0;
    const bool f = diag::DetectContent(normal.Data(), normal.Data(), 1240, 422, 32, 64, 100,
                                       scratch, &level);
    const bool d = diag::DetectContent(adaptive.Data(), adaptive.Data(), 1240, 422, 32, 64, 100,
                                       scratch, &level);
    const diag::ExposureInputs in{&adaptive, &normal, &adaptive, 500, 500, 500, 1240, 422, 3, 3};
    benchmark::DoNotOptimize(f && d ? diag::NextExposure(in) : level);
  }
}
BENCHMARK(BM_ContentDecision1240x422)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
