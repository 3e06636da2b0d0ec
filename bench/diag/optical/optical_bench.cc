// Per-frame costs of the optical models' processing: the compensation of a raw frame through
// the preset's maps, the multi-exposure merge, the content decision with the exposure rule,
// AUTOCAPTURE's whole work and a pass of a four-function chain; the once-per-preset map building
// for reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diag/common/analysis_stage.h"
#include "diag/common/compensation_remap.h"
#include "diag/common/is_function_compensate.h"
#include "diag/common/is_function_mdr.h"
#include "diag/common/is_function_sensor_analysis.h"
#include "diag/common/is_image.h"
#include "diag/common/is_processor.h"
#include "diag/common/merge_exposures.h"
#include "diag/common/sensor_analysis.h"

namespace {

diag::CISImage Texture(int width, int height, int phase) {
  diag::CISImage image(width, height);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      image.Row(i)[j] = static_cast<unsigned char>((i * 37 + j * 91 + (i * j) % 53 + phase) % 256);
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
    const bool f =
        diag::DetectContent(normal.Data(), normal.Data(), 1240, 422, 32, 64, 100, scratch, &level);
    const bool d = diag::DetectContent(adaptive.Data(), adaptive.Data(), 1240, 422, 32, 64, 100,
                                       scratch, &level);
    const diag::ExposureInputs in{&adaptive, &normal, &adaptive, 500, 500, 500, 1240, 422, 3, 3};
    benchmark::DoNotOptimize(f && d ? diag::NextExposure(in) : level);
  }
}
BENCHMARK(BM_ContentDecision1240x422)->Unit(benchmark::kMillisecond);

// AUTOCAPTURE's whole per-frame work on 1240 x 422 frames, adaptive and normal in turn (the
// frame store, the content decision on normal frames, the exposure rule on adaptive ones).
void BM_AutoCapture1240x422(benchmark::State& state) {
  diag::AnalysisStage stage;
  diag::CISParamGroup group;
  stage.Init(&group);
  const diag::CISImage normal = Texture(1240, 422, 0);
  const diag::CISImage adaptive = Texture(1240, 422, 30);
  int index = 0;
  for (auto _ : state) {
    diag::CISImage frame = index % 2 == 0 ? adaptive : normal;
    frame.SetTags(index++, 500);
    benchmark::DoNotOptimize(stage.Run(frame, group));
  }
}
BENCHMARK(BM_AutoCapture1240x422)->Unit(benchmark::kMillisecond);

// One pass of the DkR700's chain (AUTOCAPTURE, COMPENSATE, PREPROCESS, RENDERER) over a new
// 1240 x 422 frame; frames alternate the two exposures, so half the passes merge.
void BM_ChainPassTrefflite(benchmark::State& state) {
  diag::CISProcessor processor;
  processor.SetRenderMode(diag::CISProcessor::kRenderSimple);
  const diag::CISParamT<std::string> preset("Preset", std::string("trefflite"));
  processor.AddFunction(std::make_unique<diag::CISFunctionMDR>());
  processor.SetFunctionParam(diag::kISGroupPreprocess, preset);
  processor.AddFunction(std::make_unique<diag::CISFunctionCompensate>());
  processor.SetFunctionParam(diag::kISGroupCompensate, preset);
  processor.AddFunction(std::make_unique<diag::CISFunctionSensorAnalysis>());
  processor.SetFunctionParam(diag::kISGroupAutoCapture, preset);
  diag::CISFrameStream input, output;
  processor.ConnectStreams(&input, &output);
  processor.Init();
  diag::CISImage frame = Texture(1240, 422, 0);
  int index = 0;
  for (auto _ : state) {
    frame.SetTags(index++, 500);
    input.Push(frame);
    benchmark::DoNotOptimize(processor.RunChain(nullptr));
  }
  processor.End();
}
BENCHMARK(BM_ChainPassTrefflite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
