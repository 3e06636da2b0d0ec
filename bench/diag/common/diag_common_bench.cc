// Per-frame costs of the diagnosis framework: the bicubic resample of a
// second-family frame to the display size (goal: under 5 ms) and a push and
// pop of a first-family frame through the one-frame mailbox.
#include <benchmark/benchmark.h>

#include "diag/common/is_image.h"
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

void BM_ResizeBicubic896x432To352x496(benchmark::State& state) {
  const diag::CISImage source = Texture(896, 432);
  diag::CISImage destination(352, 496);
  for (auto _ : state) {
    diag::ResizeBicubic(source, destination);
    benchmark::DoNotOptimize(destination.Data());
  }
}
BENCHMARK(BM_ResizeBicubic896x432To352x496)->Unit(benchmark::kMillisecond);

void BM_StreamPushPop1240x422(benchmark::State& state) {
  const diag::CISImage frame = Texture(1240, 422);
  diag::CISFrameStream stream;
  diag::CISImage out;
  for (auto _ : state) {
    stream.Push(frame);
    benchmark::DoNotOptimize(stream.Pop(out));
  }
}
BENCHMARK(BM_StreamPushPop1240x422)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
