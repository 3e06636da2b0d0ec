// Costs of the type-6 model:
// - one acquisition pass without its two USB frame reads: both frames corrected, the two stream
//   finger tests and the exposure rule's three dark counts, meant to stay under 10 ms;
// - the image work of one GetNextFrame: both frames of a pair remapped, the correlation with the
//   previous N image and the type-6 fusion with its corner whitening, meant to stay under 10 ms;
// - GetNextFrame on a running stream of the virtual scanner (the pair copy included);
// - the memory one scanner object holds ("bytes" counter; the two rings are about 46 MB).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "imaging/frame_stability.h"
#include "imaging/fusion_workspace.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type6/frame_tests.h"
#include "sensor/type6/image_pipeline.h"
#include "sensor/type6/velmora_sensor6.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type6/type6_device.h"

namespace {

using namespace sensor::type6;
using Image = std::vector<uint8_t>;

// A raw negative of a finger: dark shaded platen, bright ridges of period 9 in an ellipse.
Image RawFinger(int brightness) {
  Image frame(kFrameBytes);
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kFrameWidth; ++x) {
      const double dx = (x - 320) / 220.0, dy = (y - 240) / 200.0;
      const bool finger = dx * dx + dy * dy < 1;
      const double ridge = 0.5 + 0.5 * std::sin((x + 0.3 * y) * 2 * M_PI / 9);
      const double v = finger ? 60 + 120 * ridge : 20 + (x + y) / 100.0;
      frame[static_cast<size_t>(y) * kFrameWidth + x] =
          static_cast<uint8_t>(std::min(255.0, v * brightness / 100));
    }
  return frame;
}

void BM_AcquisitionPassWork(benchmark::State& state) {
  const Image raw_a = RawFinger(160), raw_n = RawFinger(100);
  Image a(kFrameBytes), n(kFrameBytes), a_before(kFrameBytes), n_before(kFrameBytes);
  DetectionWork work;
  work.Prepare(kFrameWidth, kFrameHeight);
  DetectionState detection;
  a_before = raw_a;
  FlattenFrame(a_before.data(), kFrameWidth, kFrameHeight, 300, 140);
  n_before = raw_n;
  FlattenFrame(n_before.data(), kFrameWidth, kFrameHeight, 0, 0);
  for (auto _ : state) {
    a = raw_a;
    n = raw_n;
    FlattenFrame(a.data(), kFrameWidth, kFrameHeight, 300, 140);
    FlattenFrame(n.data(), kFrameWidth, kFrameHeight, 0, 0);
    const int found =
        DetectFingerInStream(n.data(), n.data(), work, kFrameWidth, kFrameHeight, 1, &detection) +
        DetectFingerInStream(a.data(), a.data(), work, kFrameWidth, kFrameHeight, 1, &detection);
    benchmark::DoNotOptimize(found);
    const ExposureFrames frames{a.data(), n_before.data(), a_before.data(), kFrameWidth,
                                kFrameHeight};
    benchmark::DoNotOptimize(ComputeExposure(frames, 230, 300, 184, 3, 2, &detection));
  }
}
BENCHMARK(BM_AcquisitionPassWork)->Unit(benchmark::kMillisecond);

void BM_NextFrameImageWork(benchmark::State& state) {
  sensor::imaging::CImageProcessor processor;
  processor.SelectProfile("oxel2");
  processor.SetSwitches(false, false, true, true);
  Image raw_a = RawFinger(160), raw_n = RawFinger(100), background = RawFinger(100);
  FlattenFrame(raw_a.data(), kFrameWidth, kFrameHeight, 300, 140);
  FlattenFrame(raw_n.data(), kFrameWidth, kFrameHeight, 0, 0);
  std::fill(background.begin(), background.end(), 200);
  Image processed_background(kImageBytes), image_n(kImageBytes), image_a(kImageBytes),
      previous(kImageBytes), out(kImageBytes);
  ProcessFrame(processor, background.data(), processed_background.data());
  ProcessFrame(processor, raw_n.data(), previous.data());
  sensor::imaging::FusionWorkspace workspace;
  for (auto _ : state) {
    ProcessFrame(processor, raw_n.data(), image_n.data());
    ProcessFrame(processor, raw_a.data(), image_a.data());
    const int c = sensor::imaging::IsFrameStable(previous.data(), image_n.data(), 60, kImageWidth,
                                                 kImageHeight);
    std::fill(out.begin(), out.end(), 255);
    FuseFrames(processed_background.data(), image_n.data(), c ? image_a.data() : image_n.data(),
               out.data(), kImageHeight, kImageWidth, {0.8f, 0.4f, 0.02f}, 1, workspace);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_NextFrameImageWork)->Unit(benchmark::kMillisecond);

// A scanner object on a virtual device: GetNextFrame while the acquisition thread streams (each
// iteration waits for a new pair, which the wait excludes), and the object's memory.
void BM_GetNextFrameOnTheVirtualScanner(benchmark::State& state) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  auto print = sim::frame_pair::GeneratedPrint(kImageWidth, kImageHeight, 3);
  sim::type6::Type6Options options = sim::type6::Type6DefaultOptions();
  options.config.script = sim::vendor_device::PresenceScript().Hold(1'000'000);
  bus->Plug(std::make_shared<sim::type6::Type6Device>(*print, options, platform::SystemClock()));
  CVelmoraSensor6 sensor(0, nullptr, platform::usb::DeviceManager::Create(bus));
  sensor.SetCaptureMode(sensor::kCaptureModeStreaming);
  sensor.SetTimeout(0);
  if (sensor.StartStreaming() != 1) {
    state.SkipWithError("no stream");
    return;
  }
  int last = -1;
  for (auto _ : state) {
    state.PauseTiming();
    while (sensor.ring_index() == last || sensor.ring_index() < 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    last = sensor.ring_index();
    state.ResumeTiming();
    uint8_t* image = nullptr;
    int w, h, finger, flag, stop;
    benchmark::DoNotOptimize(
        sensor.GetNextFrame(&image, nullptr, &w, &h, &finger, &flag, &stop, nullptr));
  }
  state.counters["bytes"] = static_cast<double>(sensor.MemoryBytes());
  sensor.StopStreaming(0);
}
BENCHMARK(BM_GetNextFrameOnTheVirtualScanner)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
