// One QVS_ExtractEx-equivalent call per iteration: resampling to the
// working resolution, the gray-level test, extraction and the compact
// template of 1024 bytes, on the fingerprint fixture centred in the image
// size of each scanner kind (kind 32 uses the kind-5 size).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/core/row_image.h"
#include "engine/extract/tests/test_images.h"
#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_extraction.h"
#include "scanner_api/templates/template_types.h"
#include "sensor/sensor_geometry.h"

namespace {

// Pastes the fixture into the middle of a white (255) image. When the fixture is larger than the
// image, the offsets turn negative and the bounds test crops it evenly: a fixture 10 wide in an
// image 6 wide gives left = -2, so its columns 2 to 7 are kept.
std::vector<uint8_t> CentredFixture(int width, int height) {
  const engine::RowImage fixture = engine::testing::FingerprintFixture();
  std::vector<uint8_t> image(static_cast<size_t>(width) * height, 255);
  const int left = (width - fixture.width()) / 2, top = (height - fixture.height()) / 2;
  for (int y = 0; y < fixture.height(); ++y) {
    for (int x = 0; x < fixture.width(); ++x) {
      const int ix = x + left, iy = y + top;
      if (ix >= 0 && iy >= 0 && ix < width && iy < height) {
        image[static_cast<size_t>(iy) * width + ix] = fixture[y][x];
      }
    }
  }
  return image;
}

// Everything built before the loop stays outside the timing, and the minutia set, info and output
// buffer are reused by each iteration.
void BM_ExtractEx(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const sensor::SensorGeometry geometry = sensor::GeometryOf(kind == 32 ? 5 : kind);
  const std::vector<uint8_t> image = CentredFixture(geometry.image_width, geometry.image_height);
  engine::ExtractorContext settings;
  scanner_api::ApplyExtractionDefaults(kind, &settings);
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  // The size must match the 1024 passed to ExtractTemplate as the template limit.
  std::vector<uint8_t> out(1024);
  // The source is given a bare pointer to the pixels, so the image vector has to stay alive and
  // unresized through the loop.
  const scanner_api::ExtractionSource source{kind, image.data(), geometry.image_width,
                                             geometry.image_height, 500};
  int result = 0;
  for (auto _ : state) {
    int size = 0, quality = 0;
    result = scanner_api::ExtractTemplate(source, {}, &settings, {set.get(), info.get()}, 1024,
                                          out.data(), &size, &quality, nullptr);
    benchmark::DoNotOptimize(result);
  }
  // Both counters describe the last iteration only. The loop does not act on the result, so this
  // is where a differing outcome shows.
  state.counters["result"] = result;
  state.counters["minutiae"] = set->count;
  state.SetLabel("kind " + std::to_string(kind) + ", " + std::to_string(geometry.image_width) +
                 " x " + std::to_string(geometry.image_height));
}

BENCHMARK(BM_ExtractEx)
    ->ArgName("kind")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Arg(6)
    ->Arg(7)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
