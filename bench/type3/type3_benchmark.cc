// Costs of the type-3 model's work:
// - BuildGeometryMaps, once per opened device;
// - the image work of one streamed frame (background difference, remap,
//   background normalisation, remap), which must stay well under the 50 ms
//   pacing of the stream;
// - one GetNextFrame on the virtual module, its pause on a fake clock.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type3/frame_contrast.h"
#include "sensor/type3/geometry_maps.h"
#include "sensor/type3/velmora_sensor3.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"

namespace {

using namespace sensor::type3;

void BM_BuildGeometryMaps(benchmark::State& state) {
  GeometryMaps maps;
  const GeometrySettings settings = GeometrySettingsFor(0);
  for (auto _ : state) {
    maps.Build(settings);
    benchmark::DoNotOptimize(maps.x().data());
  }
}
BENCHMARK(BM_BuildGeometryMaps)->Unit(benchmark::kMillisecond);

void BM_FrameImageWork(benchmark::State& state) {
  GeometryMaps maps;
  maps.Build(GeometrySettingsFor(0));
  std::mt19937 random(7);
  std::vector<uint8_t> background(kRawBytes), frame(kRawBytes), difference(kRawBytes);
  std::vector<uint8_t> image(kImageBytes), work(kRawBytes);
  for (int i = 0; i < kRawBytes; ++i) {
    background[i] = static_cast<uint8_t>(180 + random() % 20);
    frame[i] = static_cast<uint8_t>((i / 9) % 2 ? background[i] : 60);
  }
  for (auto _ : state) {
    work = frame;
    DifferenceFrame(work.data(), background.data(), difference.data());
    maps.Remap(difference.data(), image.data());
    NormalizeToBackground(work.data(), background.data());
    maps.Remap(work.data(), image.data());
    benchmark::DoNotOptimize(image.data());
  }
}
BENCHMARK(BM_FrameImageWork)->Unit(benchmark::kMillisecond);

void BM_GetNextFrame(benchmark::State& state) {
  platform::FakeClock clock;  // pauses cost nothing: only the frame's work is timed
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  std::vector<sim::fingerprint::Impression> prints;
  prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight));
  auto device = std::make_shared<sim::camera_module::CameraModuleDevice>(
      std::move(prints), sim::camera_module::Type3Options());
  bus->Plug(device);
  CVelmoraSensor3 sensor(0, nullptr, platform::usb::DeviceManager::Create(bus), clock);
  sensor.SetTimeout(0);
  sensor.StartStreaming();
  for (auto _ : state) {
    uint8_t* image = nullptr;
    int finger = 0, stop = 0;
    sensor.GetNextFrame(&image, nullptr, nullptr, nullptr, &finger, nullptr, &stop, nullptr);
    benchmark::DoNotOptimize(image);
  }
  sensor.StopStreaming(0);
}
BENCHMARK(BM_GetNextFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
