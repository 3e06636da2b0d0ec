// Frames per second through the scanner API's streaming worker with a test
// sensor that has every frame ready at once: the cost the API itself adds
// per frame (frame fetch, copy into the scanner's buffer, the position
// look-up for the callback, the callback), for the image size of each kind.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "scanner_api/core/qvs_api.h"
#include "scanner_api/testing/test_scanner_bus.h"

namespace {

constexpr int kFramesPerRun = 2000;

struct Run {
  std::atomic<int> frames{0};
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

int CountFrame(void*, int, unsigned char*, int, int, int, void* user) {
  auto* run = static_cast<Run*>(user);
  if (++run->frames < kFramesPerRun) return 1;
  std::lock_guard<std::mutex> hold(run->mutex);
  run->done = true;
  run->ended.notify_one();
  return 0;
}

void BM_StreamingFrames(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  scanner_api::testing::TestScannerBus bus;
  bus.Plug(kind)->SetEndlessStream(true);
  scanner_api::testing::ScopedProbeSources sources(bus.Sources());
  if (QVS_Init() != QVS_OK) {
    state.SkipWithError("QVS_Init failed");
    return;
  }
  void* handle = nullptr;
  (void)QVS_GetScannerHandle(0, &handle);
  for (auto _ : state) {
    Run run;
    if (QVS_StartCapturing(handle, CountFrame, &run) != QVS_OK) {
      state.SkipWithError("QVS_StartCapturing failed");
      break;
    }
    std::unique_lock<std::mutex> hold(run.mutex);
    run.ended.wait(hold, [&] { return run.done; });
    hold.unlock();
    int capturing = 1;
    while (QVS_IsCapturing(handle, &capturing) == QVS_OK && capturing != 0) {
    }
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerRun);
  (void)QVS_Uninit();
}
// Kind 3 (260 x 340), kind 5 (320 x 480), network scanner (256 x 256 stand-in).
BENCHMARK(BM_StreamingFrames)
    ->Arg(3)
    ->Arg(5)
    ->Arg(32)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
