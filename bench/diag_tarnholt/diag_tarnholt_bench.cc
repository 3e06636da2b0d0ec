// Background compensation of a full-size Tarnholt frame (2500 x 1500,
// stored as 1500 rows of 2500 bytes): goal under 60 ms per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "diag/tarnholt/compensate_background.h"

namespace {

constexpr int kWidth = 2500;
constexpr int kHeight = 1500;

void BM_CompensateBackground(benchmark::State& state) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> noise(0, 12);
  std::vector<uint8_t> background(static_cast<size_t>(kWidth) * kHeight);
  std::vector<uint8_t> frame(background.size());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t at = static_cast<size_t>(y) * kWidth + x;
      background[at] = static_cast<uint8_t>(200 + (x * 40) / kWidth + noise(rng) / 3);
      const bool ridge = (x / 4) % 2 == 0 && x > 800 && x < 1600 && y > 400 && y < 1200;
      frame[at] = static_cast<uint8_t>(background[at] - (ridge ? 110 : noise(rng)));
    }
  }
  std::vector<uint8_t> output(background.size());
  for (auto _ : state) {
    diag::tarnholt::CompensateBackground(background.data(), frame.data(), output.data(), kHeight,
                                         kWidth, diag::tarnholt::kGlobalStretchWeight,
                                         diag::tarnholt::kLocalStretchWeight);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompensateBackground)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
