// Costs of the type-5 model's device-free work:
// - the frame step of one raw pair (two transposes, two crops with resizes, the stability check
//   and the composition), meant to stay under 15 ms and to allocate nothing after the first pair
//   (counted through the global allocator: the "allocations" counter must read 0);
// - the judgement at the end of a capture (image check with its extraction, and the four-frame
//   features with their rules), meant to stay under 60 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "sensor/type5/frame_geometry.h"
#include "sensor/type5/frame_step.h"
#include "sensor/type5/liveness_judgement.h"
#include "sim/fingerprint/fingerprint_generator.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// The replaced allocator pairs malloc with free; GCC cannot see that the replacements belong
// together and warns at every inlined delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using sensor::type5::kRawHeight;
using sensor::type5::kRawSize;
using sensor::type5::kRawWidth;
using Image = std::vector<uint8_t>;

// A raw pair of a finger: shaded background, ridges of period 10 in an elliptic area, A lighter.
struct RawPair {
  Image background, n, a;
};
RawPair FingerPair(uint32_t seed) {
  std::mt19937 rng(seed);
  RawPair p{Image(kRawSize), Image(kRawSize), Image(kRawSize)};
  for (int r = 0; r < kRawHeight; ++r) {
    for (int c = 0; c < kRawWidth; ++c) {
      const size_t i = size_t(r) * kRawWidth + c;
      const double dx = (c - kRawWidth / 2.0) / (kRawWidth * 0.35),
                   dy = (r - kRawHeight / 2.0) / (kRawHeight * 0.4);
      const bool finger = dx * dx + dy * dy < 1.0;
      p.background[i] = static_cast<uint8_t>(190 + (r + c) % 30 + rng() % 6);
      const int ridge = finger && ((c + 2 * r) / 5) % 2 ? 110 : 0;
      p.n[i] = static_cast<uint8_t>(std::max(0, p.background[i] - ridge - int(rng() % 10)));
      p.a[i] = static_cast<uint8_t>(std::max(0, p.background[i] - ridge / 2 - int(rng() % 10)));
    }
  }
  return p;
}

void FrameStepPerPair(benchmark::State& state, bool cropped_window) {
  sensor::type5::FrameStep step;
  const RawPair source = FingerPair(1);
  if (!step.TakeBackground(source.background.data(), false) || !step.BeginStream()) {
    state.SkipWithError("stream refused");
    return;
  }
  // The transport's record: refilled before each pair, as the transport copies a new pair in.
  Image n = source.n, a = source.a;
  if (!step.ProcessPair(n.data(), a.data(), true, cropped_window)) {
    state.SkipWithError("first pair refused");
    return;
  }
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    std::copy(source.n.begin(), source.n.end(), n.begin());
    std::copy(source.a.begin(), source.a.end(), a.begin());
    if (!step.ProcessPair(n.data(), a.data(), true, cropped_window)) {
      state.SkipWithError("pair refused");
      return;
    }
    benchmark::DoNotOptimize(step.output_image());
  }
  state.counters["allocations"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}

void BM_FrameStep(benchmark::State& state) { FrameStepPerPair(state, false); }
void BM_FrameStepCroppedWindow(benchmark::State& state) { FrameStepPerPair(state, true); }

Image SyntheticImage() {
  sim::fingerprint::GeneratorSettings settings;
  settings.width = sensor::type5::kImageWidth;
  settings.height = sensor::type5::kImageHeight;
  auto generator = sim::fingerprint::FingerprintGenerator::Create(settings);
  if (!generator.ok()) return {};
  const auto master = generator.value().Master(11, std::nullopt);
  sim::fingerprint::Random random(12);
  auto params = generator.value().RandomImpressionParams(master, 0.3, random);
  if (!params.ok()) return {};
  auto impression = generator.value().Impress(master, params.value(), 13);
  if (!impression.ok()) return {};
  return impression.value().image.cells();
}

// A multi-exposure set: A the brightest, B and C darker by a finger-shaped amount, D darker still.
struct FrameSet {
  Image f4, f3, f2, f1;
};
FrameSet ExposureSet() {
  const RawPair p = FingerPair(2);
  FrameSet s{p.background, p.n, p.n, p.n};
  for (size_t i = 0; i < s.f4.size(); ++i) {
    s.f3[i] = static_cast<uint8_t>(p.n[i] * 8 / 10);
    s.f2[i] = static_cast<uint8_t>(p.n[i] * 7 / 10);
    s.f1[i] = static_cast<uint8_t>(p.n[i] * 5 / 10);
  }
  return s;
}

void BM_EndOfCaptureJudgement(benchmark::State& state) {
  const Image image = SyntheticImage();
  if (image.empty()) {
    state.SkipWithError("no synthetic print");
    return;
  }
  const FrameSet source = ExposureSet();
  FrameSet set = source;
  for (auto _ : state) {
    state.PauseTiming();
    set = source;  // the judgement overwrites three frames with their differences
    state.ResumeTiming();
    const int image_verdict = sensor::type5::JudgeImageLiveness(
        image.data(), sensor::type5::kImageWidth, sensor::type5::kImageHeight, 3);
    const int set_verdict = sensor::type5::JudgeFrameSetLiveness(
        set.f4.data(), set.f3.data(), set.f2.data(), set.f1.data(), kRawWidth, kRawHeight, 420, 3);
    benchmark::DoNotOptimize(image_verdict + set_verdict);
  }
}

void BM_ImageCheck(benchmark::State& state) {
  const Image image = SyntheticImage();
  for (auto _ : state)
    benchmark::DoNotOptimize(sensor::type5::JudgeImageLiveness(
        image.data(), sensor::type5::kImageWidth, sensor::type5::kImageHeight, 3));
}

void BM_FrameSetCheck(benchmark::State& state) {
  const FrameSet source = ExposureSet();
  FrameSet set = source;
  for (auto _ : state) {
    state.PauseTiming();
    set = source;
    state.ResumeTiming();
    benchmark::DoNotOptimize(sensor::type5::JudgeFrameSetLiveness(
        set.f4.data(), set.f3.data(), set.f2.data(), set.f1.data(), kRawWidth, kRawHeight, 420, 3));
  }
}

}  // namespace

BENCHMARK(BM_FrameStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameStepCroppedWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndOfCaptureJudgement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameSetCheck)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
