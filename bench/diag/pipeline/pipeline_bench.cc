// Costs of the diagnosis image warp and processing chain:
// - CISDeformer::Apply onto a 1600 x 1500 map (goal: under 20 ms), and onto
//   2550 x 2550 (measured);
// - the map build for 1600 x 1500, once per geometry (goal: under 100 ms);
// - one pass of the render chain over a 1240 x 422 frame (measured).
#include <benchmark/benchmark.h>

#include "diag/common/is_deformer.h"
#include "diag/common/is_image.h"
#include "diag/common/is_processor.h"
#include "diag/common/is_stream.h"

namespace {

diag::CISImage Texture(int width, int height) {
  diag::CISImage image(width, height);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      image.Row(i)[j] = static_cast<unsigned char>((i * 37 + j * 91 + (i * j) % 53) % 256);
    }
  }
  return image;
}

diag::_tag_is_rect Rect(double width, double height) { return {0.0, 0.0, width, height}; }

// The built-in grid spans about 2580 x 1550 source pixels: divisors of that
// size put the maps in the target's own units.
constexpr int kGridSpanX = 2580;
constexpr int kGridSpanY = 1550;

void BM_DeformerApply(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  diag::CISDeformer deformer;
  if (!deformer.BuildFromBuiltinGrid(Rect(width, height), Rect(width, height), kGridSpanX,
                                     kGridSpanY)) {
    state.SkipWithError("built-in grid file not readable");
    return;
  }
  const diag::CISImage input = Texture(width, height);
  diag::CISImage output(width, height);
  for (auto _ : state) {
    benchmark::DoNotOptimize(deformer.Apply(input, output));
    benchmark::DoNotOptimize(output.Data());
  }
}
BENCHMARK(BM_DeformerApply)->Args({1600, 1500})->Args({2550, 2550})->Unit(benchmark::kMillisecond);

void BM_DeformerBuildFromBuiltinGrid1600x1500(benchmark::State& state) {
  diag::CISDeformer deformer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        deformer.BuildFromBuiltinGrid(Rect(1600, 1500), Rect(1600, 1500), kGridSpanX, kGridSpanY));
  }
}
BENCHMARK(BM_DeformerBuildFromBuiltinGrid1600x1500)->Unit(benchmark::kMillisecond);

void BM_RenderChainPass1240x422(benchmark::State& state) {
  diag::CISProcessor processor;
  diag::CISFrameStream input;
  diag::CISFrameStream output;
  processor.ConnectStreams(&input, &output);
  (void)processor.SetRenderMode(diag::CISProcessor::kRenderSimple);
  (void)processor.Init();
  const diag::CISImage frame = Texture(1240, 422);
  diag::CISImage shown;
  for (auto _ : state) {
    input.Push(frame);
    benchmark::DoNotOptimize(processor.RunChain(nullptr));
    benchmark::DoNotOptimize(output.Pop(shown));
  }
}
BENCHMARK(BM_RenderChainPass1240x422)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
