// Per-frame cost of the camera-module models' device-free work, beside the
// 50 ms the type-2 model paces its frames at:
// - type 2: keystone correction, presence test;
// - type 4: de-interlacing, adaptive finger test, cubic correction (fixed
//   and calibrated), exposure step and sharpening;
// - types 2, 3 and 4: the digest of a frame's pixels that tells a frozen
//   sensor (the same frame again) from a live one.
// Frames are painted by the virtual module's renderer once, outside the
// timed loop.
#include <benchmark/benchmark.h>

#include <span>
#include <vector>

#include "sensor/frame_digest.h"
#include "sensor/type2/type2_image.h"
#include "sensor/type4/type4_image.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"

namespace {

std::vector<uint8_t> CameraFrame(sim::camera_module::CameraModuleOptions options) {
  std::vector<sim::fingerprint::Impression> prints;
  prints.push_back(sim::camera_module::StripedPrint(288, 320));
  const sim::camera_module::CameraModuleDevice device(std::move(prints), std::move(options));
  return device.RenderFrame(true, 1.0, 1);
}

void BM_Type2FrameStep(benchmark::State& state) {
  const std::vector<uint8_t> frame = CameraFrame(sim::camera_module::Type2Options());
  std::vector<uint8_t> image(sensor::type2::kImageBytes);
  for (auto _ : state) {
    sensor::type2::CorrectFrame(frame.data(), false, image.data());
    benchmark::DoNotOptimize(sensor::type2::MeasurePresence(image.data(), 600));
  }
}
BENCHMARK(BM_Type2FrameStep)->Unit(benchmark::kMillisecond);

void BM_Type4FrameStep(benchmark::State& state) {
  const bool calibrated = state.range(0) != 0;
  const std::vector<uint8_t> frame = CameraFrame(sim::camera_module::Type4Options());
  std::vector<uint8_t> raw(frame.size()), half(sensor::type4::kHalfBytes),
      image(sensor::type4::kImageBytes);
  sensor::type4::ExposureState exposure;
  for (auto _ : state) {
    raw = frame;
    sensor::type4::Deinterlace(raw.data(), half.data());
    const sensor::type4::FingerTest test = sensor::type4::RunFingerTest(raw.data(), 100, 7);
    if (calibrated) {
      sensor::type4::CorrectCalibrated(half.data(), 319, image.data());
    } else {
      sensor::type4::CorrectFixed(half.data(), image.data());
    }
    sensor::type4::ExposureStep(test, 195, &exposure);
    sensor::type4::Sharpen(image.data());
    benchmark::DoNotOptimize(image.data());
  }
}
BENCHMARK(BM_Type4FrameStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FrameDigest(benchmark::State& state) {
  const std::vector<uint8_t> frame = CameraFrame(sim::camera_module::Type4Options());
  const std::span<const uint8_t> pixels(frame.data(), sensor::camera_module::kFrameBytes);
  for (auto _ : state) benchmark::DoNotOptimize(sensor::FrameDigest(pixels));
}
BENCHMARK(BM_FrameDigest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
