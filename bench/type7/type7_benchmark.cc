// Costs of the type-7 model's device-free work:
// - the frame step of one raw pair (two geometric corrections, two transposes with shading, the
//   stability check and the fusion), meant to stay under 15 ms on one core so that the device,
//   not the host, paces a stream, and to allocate nothing after the first pair (counted through
//   the global allocator: the "allocations" counter must read 0);
// - the fake-finger step of a capture: two 300 x 300 squares scored on two threads at once, with
//   the built-in stand-in network and with a network of the default layer table (the size of a
//   trained model).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "platform/thread.h"
#include "sensor/liveness_net/built_in_models.h"
#include "sensor/liveness_net/fake_finger_score.h"
#include "sensor/liveness_net/network_model.h"
#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"
#include "sensor/type7/frame_geometry.h"
#include "sensor/type7/frame_pipeline.h"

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

using namespace sensor::type7;
using Image = std::vector<uint8_t>;

// A raw frame of a finger: shaded background, ridges of period 10 across an elliptic area in the
// detection bands, noise of about one level.
Image RawFinger(int phase, uint32_t seed, bool finger) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-1, 1);
  Image frame(size_t{kRawSize});
  for (int y = 0; y < kRawHeight; ++y) {
    for (int x = 0; x < kRawWidth; ++x) {
      int v = 190 + 40 * y / kRawHeight + noise(random);
      const double dx = (x - 620) / 520.0, dy = (y - 211) / 180.0;
      if (finger && dx * dx + dy * dy < 1.0 && (x + phase) % 10 < 5) v -= 110;
      frame[static_cast<size_t>(y) * kRawWidth + x] = static_cast<uint8_t>(v);
    }
  }
  return frame;
}

Image Record(const Image& n, const Image& a) {
  Image record(kRecordBytes, 0);
  std::memcpy(record.data() + kRecordFrameN, n.data(), kRawSize);
  std::memcpy(record.data() + kRecordFrameA, a.data(), kRawSize);
  record[kRecordFlag] = 1;
  return record;
}

void BM_ProcessFramePair(benchmark::State& state) {
  FramePipeline pipeline;
  const Image background = RawFinger(0, 1, false);
  const Image record = Record(RawFinger(0, 2, true), RawFinger(1, 3, true));
  if (!pipeline.TakeBackground(background.data(), false) || !pipeline.BeginStream() ||
      !pipeline.ProcessPair(record.data())) {
    state.SkipWithError("pipeline refused");
    return;
  }
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    if (!pipeline.ProcessPair(record.data())) {
      state.SkipWithError("pair refused");
      return;
    }
    benchmark::DoNotOptimize(pipeline.output_image());
  }
  state.counters["allocations"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}

// The finished image of a finger, as the scoring threads see it.
Image FinishedImage() {
  FramePipeline pipeline;
  const Image background = RawFinger(0, 1, false);
  const Image record = Record(RawFinger(0, 2, true), RawFinger(1, 3, true));
  if (!pipeline.TakeBackground(background.data(), false) || !pipeline.BeginStream() ||
      !pipeline.ProcessPair(record.data()))
    return {};
  return Image(pipeline.output_image(), pipeline.output_image() + kImageSize);
}

// state.range(0): 0 the built-in stand-in, 1 a network of the default layer table.
void BM_ScoreTwoSquares(benchmark::State& state) {
  liveness_net::NetworkModel model;
  const bool loaded =
      state.range(0) == 0
          ? liveness_net::LoadNetworkModelFromText(liveness_net::BuiltInModelText("KXT2"), &model)
          : liveness_net::LoadNetworkModelFromText(
                liveness_net_testing::ModelText(
                    liveness_net_testing::DefaultTableModel(
                        7, liveness_net_testing::WeightType::kInt16, 7, "KXT2 default table"),
                    liveness_net::BuiltInNetworkModelKey()),
                &model);
  const Image image = FinishedImage();
  if (!loaded || image.empty()) {
    state.SkipWithError("no model or no image");
    return;
  }
  state.SetLabel(state.range(0) == 0 ? "stand-in" : "default table");
  for (auto _ : state) {
    int scores[2] = {}, results[2] = {};
    {
      platform::Thread upper, lower;
      for (int square = 0; square < 2; ++square) {
        (square == 0 ? upper : lower).Start([&, square](std::stop_token) {
          const Image part(image.begin() + square * 100 * kImageWidth,
                           image.begin() + (square * 100 + 300) * kImageWidth);
          results[square] = liveness_net::ScoreFakeFinger(model, part.data(), kImageWidth, 300, 4,
                                                          &scores[square]);
        });
      }
      upper.Join();
      lower.Join();
    }
    benchmark::DoNotOptimize(scores);
    benchmark::DoNotOptimize(results);
  }
}

}  // namespace

BENCHMARK(BM_ProcessFramePair)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreTwoSquares)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
