// Cost of one frame of the frame-pair scene at the type-5 size (896 x 432):
// a streaming host reads a pair every few tens of milliseconds, so a frame
// must render in well under 5 ms. Three cases: the platen alone, a finger
// at rest (its light map is reused), and a finger still drifting (the light
// map is redone every frame, as during the settle phase).
#include <benchmark/benchmark.h>

#include "sim/frame_pair/frame_pair_scene.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/type5/type5_geometry.h"

namespace {

using sim::frame_pair::FrameConditions;
using sim::frame_pair::FramePairScene;
using sim::frame_pair::SceneSettings;

const FramePairScene& Scene() {
  static const FramePairScene scene = [] {
    SceneSettings s;
    s.width = sim::type5::kRawWidth;
    s.height = sim::type5::kRawHeight;
    s.bands = {80, 56, 815, 376};
    s.reference_exposure = 600;
    return FramePairScene(
        s, *sim::frame_pair::GeneratedPrint(sim::type5::kOutputWidth, sim::type5::kOutputHeight, 1),
        std::make_shared<sim::type5::Type5OutputToRaw>(sim::type5::CropSize{}));
  }();
  return scene;
}

void Render(benchmark::State& state, double contact, bool drifting) {
  const FramePairScene& scene = Scene();
  std::vector<uint8_t> raw(scene.frame_size());
  FrameConditions c;
  c.exposure = 600;
  c.finger.contact = contact;
  for (auto _ : state) {
    ++c.frame_number;
    if (drifting) c.finger.offset = {0.01 * static_cast<double>(c.frame_number % 200), 0};
    scene.Render(c, raw);
    benchmark::DoNotOptimize(raw.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EmptyPlaten(benchmark::State& state) { Render(state, 0, false); }
void BM_FingerAtRest(benchmark::State& state) { Render(state, 1, false); }
void BM_FingerDrifting(benchmark::State& state) { Render(state, 1, true); }

BENCHMARK(BM_EmptyPlaten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FingerAtRest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FingerDrifting)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
