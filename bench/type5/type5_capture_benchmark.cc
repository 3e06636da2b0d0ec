// Costs of the type-5 capture path end to end, through the model, its transport and the virtual
// scanner on a simulated bus (the device answers at once, so the figures are the host's work plus
// the simulator's rendering of each frame, not a USB link's speed):
// - per frame: one streamed pair handed out by GetNextFrame (the simulator renders both frames,
//   the transport's capture thread reads and judges the pair, the model's frame step turns it
//   into the finished image); real time is the pair rate, CPU time the caller's frame step;
// - per capture: CaptureImage from an empty platen to the settled finger, and the fake-finger
//   capture at level 3 (the same plus the multi-exposure set and the end-of-capture judgement).
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type5/dk_u600_transport.h"
#include "sensor/type5/frame_geometry.h"
#include "sensor/type5/velmora_sensor5.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type5/type5_device.h"

namespace {

using sensor::type5::kImageHeight;
using sensor::type5::kImageWidth;

// One virtual scanner on its own bus and the model opened on it.
struct Rig {
  std::shared_ptr<platform::usb::SimulatedBus> bus =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  std::shared_ptr<sim::type5::Type5Device> device;
  std::unique_ptr<sensor::type5::CVelmoraSensor5> sensor;

  bool Open(sim::vendor_device::PresenceScript script) {
    auto print = sim::frame_pair::GeneratedPrint(kImageWidth, kImageHeight, 21);
    if (!print) return false;
    sim::type5::Type5Options options;
    options.config.script = std::move(script);
    device = std::make_shared<sim::type5::Type5Device>(std::move(*print), options,
                                                       platform::SystemClock());
    bus->Plug(device);
    auto transport = std::make_unique<transport::CDkU600>(
        nullptr, platform::usb::DeviceManager::Create(bus), platform::SystemClock());
    sensor = std::make_unique<sensor::type5::CVelmoraSensor5>(
        0, std::make_unique<sensor::type5::DkU600Transport>(std::move(transport)));
    return sensor->open_index() == 0;
  }
};

void BM_StreamedFrame(benchmark::State& state) {
  Rig rig;
  // The finger comes down once and stays: the pairs are a pressed finger's.
  if (!rig.Open(sim::frame_pair::PlacementScript({.empty = 2, .hold = 100'000'000}))) {
    state.SkipWithError("no scanner");
    return;
  }
  rig.sensor->SetCaptureMode(0);  // stream on, whatever the finger does
  if (rig.sensor->StartStreaming() == 0) {
    state.SkipWithError("stream refused");
    return;
  }
  // One handed-out pair: polls until the transport has a new one; false when the stream stopped.
  const auto next_pair = [&](int* finger) {
    for (;;) {
      uint8_t* image = nullptr;
      int width = 0, height = 0, flag = 0, stop = 0;
      const int yielded =
          rig.sensor->GetNextFrame(&image, nullptr, &width, &height, finger, &flag, &stop, nullptr);
      if (stop != 0) return false;
      if (yielded == 1) {
        benchmark::DoNotOptimize(image);
        return true;
      }
      std::this_thread::yield();
    }
  };
  // Timed from the first pair the transport judges a settled finger on.
  for (int finger = 0, pairs = 0; finger == 0; ++pairs) {
    if (pairs > 200 || !next_pair(&finger)) {
      state.SkipWithError("no finger");
      rig.sensor->StopStreaming(0);
      return;
    }
  }
  int64_t fingers = 0;
  for (auto _ : state) {
    int finger = 0;
    if (!next_pair(&finger)) {
      state.SkipWithError("the stream stopped");
      break;
    }
    fingers += finger;
  }
  rig.sensor->StopStreaming(0);
  state.counters["finger_share"] =
      state.iterations() > 0 ? static_cast<double>(fingers) / state.iterations() : 0;
}

void BM_CaptureImage(benchmark::State& state) {
  Rig rig;
  if (!rig.Open(sim::frame_pair::PlacementScript({.empty = 2}))) {
    state.SkipWithError("no scanner");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    rig.device->SetScript(sim::frame_pair::PlacementScript({.empty = 2}));
    state.ResumeTiming();
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    if (rig.sensor->CaptureImage(&image, &width, &height) != 1) {
      state.SkipWithError("no image");
      break;
    }
    benchmark::DoNotOptimize(image);
  }
}

void BM_FakeLevelCapture(benchmark::State& state) {
  Rig rig;
  if (!rig.Open(sim::frame_pair::PlacementScript({.empty = 2}))) {
    state.SkipWithError("no scanner");
    return;
  }
  std::vector<uint8_t> buffer(sensor::type5::kImageSize);
  rig.sensor->SetFakeFingerLevel(3);
  for (auto _ : state) {
    state.PauseTiming();
    rig.device->SetScript(sim::frame_pair::PlacementScript({.empty = 2}));
    state.ResumeTiming();
    int verdict = 0;
    const int result =
        rig.sensor->CaptureWithFakeLevel(buffer.data(), kImageWidth, kImageHeight, 3, &verdict);
    if (result != 0) {
      state.SkipWithError("the live finger was not captured as live");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}

}  // namespace

BENCHMARK(BM_StreamedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FakeLevelCapture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
