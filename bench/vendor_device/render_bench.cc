// Cost of virtual sensor frames: a streaming simulator renders one raw frame
// per read, so rendering must stay well under a frame period (tens of ms) at
// the largest raw size (1240 x 422). Also the one-off inversion of a mapping
// given as a function.
#include <benchmark/benchmark.h>

#include "sim/vendor_device/print_renderer.h"

namespace {

using sim::vendor_device::AffineOutputToRaw;
using sim::vendor_device::FrameConditions;
using sim::vendor_device::FunctionOutputToRaw;
using sim::vendor_device::Point;
using sim::vendor_device::PrintRenderer;
using sim::vendor_device::SensorResponse;

constexpr int kRawW = 1240, kRawH = 422, kOutW = 400, kOutH = 400;

sim::fingerprint::Impression Stripes() {
  sim::fingerprint::Impression p;
  p.image = sim::fingerprint::GrayImage(kOutW, kOutH, 255);
  p.contact = sim::fingerprint::Grid<uint8_t>(kOutW, kOutH, 1);
  for (int y = 0; y < kOutH; ++y)
    for (int x = 0; x < kOutW; ++x)
      if ((x + y) % 9 < 4) p.image.at(x, y) = 0;
  return p;
}

void BM_RenderFrame(benchmark::State& state) {
  const PrintRenderer renderer(
      Stripes(), std::make_shared<AffineOutputToRaw>(kOutW, kOutH, Point{3.1, 1.05}, Point{0, 0}),
      kRawW, kRawH, SensorResponse::RidgesDark(), 1);
  std::vector<uint8_t> raw(renderer.frame_size());
  FrameConditions c;
  c.finger.contact = 1;
  for (auto _ : state) {
    ++c.frame_number;
    renderer.Render(c, raw);
    benchmark::DoNotOptimize(raw.data());
  }
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMillisecond);

void BM_InvertFunctionMapping(benchmark::State& state) {
  const auto mapping = std::make_shared<FunctionOutputToRaw>(kOutW, kOutH, [](Point p) {
    return Point{p.x * 3.1 + 0.0005 * p.y * p.y, p.y * 1.05};
  });
  for (auto _ : state) {
    PrintRenderer renderer(Stripes(), mapping, kRawW, kRawH, SensorResponse::RidgesDark(), 1);
    benchmark::DoNotOptimize(renderer.frame_size());
  }
}
BENCHMARK(BM_InvertFunctionMapping)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
