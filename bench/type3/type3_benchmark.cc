// Costs of the type-3 model's work:
// - BuildGeometryMaps, once per opened device;
// - the image work of one streamed frame (background difference, remap,
//   background normalisation, remap), which must stay well under the 50 ms
//   pacing of the stream;
// - one GetNextFrame on the virtual module, its pause on a fake clock;
// - the measures of one fake-finger analysis cycle (without the extraction),
//   and one whole analysis cycle (extraction, measures, comparisons), which
//   must fit the 200 ms between analyses.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type3/capture_analysis.h"
#include "sensor/type3/fake_finger_measures.h"
#include "sensor/type3/frame_contrast.h"
#include "sensor/type3/geometry_maps.h"
#include "sensor/type3/velmora_sensor3.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"
#include "sim/fingerprint/fingerprint_generator.h"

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

// A whole analysis cycle on a generated print: its grey image as the
// finished image, and as the difference image its ridges on white (what the
// background difference leaves of a live finger).
void BM_AnalysisCycle(benchmark::State& state) {
  namespace fp = sim::fingerprint;
  fp::GeneratorSettings settings;
  settings.width = kImageWidth;
  settings.height = kImageHeight;
  const fp::FingerprintGenerator generator = fp::FingerprintGenerator::Create(settings).value();
  const fp::MasterPrint master = generator.Master(fp::Random::DeriveSeed(21, 1), std::nullopt);
  fp::Random random(301);
  const fp::Impression print =
      generator.Impress(master, generator.RandomImpressionParams(master, 0.3, random).value(), 301)
          .value();
  std::vector<uint8_t> finished(kImageBytes), difference(kImageBytes);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const uint8_t v = print.image.at(x, y);
      finished[y * kImageWidth + x] = v;
      difference[y * kImageWidth + x] = v < 128 ? v : 255;
    }
  }
  CaptureAnalysis analysis(FakeLevelSettingsFor(2), 2, 205);
  for (auto _ : state) {
    analysis.CheckStripes(difference.data());
    benchmark::DoNotOptimize(analysis.Analyse(difference.data(), finished.data()));
  }
  state.counters["quality"] = analysis.quality();
}
BENCHMARK(BM_AnalysisCycle)->Unit(benchmark::kMillisecond);

// A 260 x 340 print of vertical ridges with a finger mask inset by 20.
void BM_AnalysisMeasures(benchmark::State& state) {
  const int w = kImageWidth, h = kImageHeight;
  std::vector<uint8_t> finished(kImageBytes), binarised(kImageBytes), mask(kImageBytes),
      grown(kImageBytes);
  std::vector<uint8_t*> f(h), b(h), m(h), g(h);
  for (int y = 0; y < h; ++y) {
    f[y] = finished.data() + y * w;
    b[y] = binarised.data() + y * w;
    m[y] = mask.data() + y * w;
    g[y] = grown.data() + y * w;
    for (int x = 0; x < w; ++x) {
      const bool ridge = x % 8 < 4;
      f[y][x] = ridge ? 60 : 200;
      b[y][x] = ridge ? 0 : 255;
      m[y][x] = x >= 20 && x < w - 20 && y >= 20 && y < h - 20 ? 0 : 255;
    }
  }
  for (auto _ : state) {
    grown = mask;
    int noisy = 0;
    benchmark::DoNotOptimize(StripeStrength(f.data(), w, h));
    benchmark::DoNotOptimize(MaskMass(m.data(), w, h));
    benchmark::DoNotOptimize(EnclosedRunRatio(m.data(), w, h));
    benchmark::DoNotOptimize(ValleyRidgeContrast(f.data(), g.data(), b.data(), w, h, &noisy));
    benchmark::DoNotOptimize(DarkBlockCount(f.data(), g.data(), b.data(), w, h));
    benchmark::DoNotOptimize(BrightValleyCheck(f.data(), b.data(), m.data(), w, h, 180));
    benchmark::DoNotOptimize(CountContactOutsideMask(f.data(), m.data(), w, h, 1));
  }
}
BENCHMARK(BM_AnalysisMeasures)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
