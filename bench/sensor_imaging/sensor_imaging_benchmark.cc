// Per-frame costs of the newer models' image path, each meant to stay well under 5 ms:
// the geometric correction of both profiles, the type-5 fusion at its working size with a
// workspace reused from frame to frame, and the type-5 resize of the cropped sensing area.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/bicubic_resize.h"
#include "imaging/exposure_fusion.h"
#include "imaging/fusion_workspace.h"
#include "imaging/gray_image.h"
#include "imaging/image_processor.h"
#include "sensor/imaging/fusion_variant.h"

namespace {

using sensor::imaging::CImageProcessor;
using sensor::imaging::GrayImage;

// Fills a buffer with values from base to base + spread - 1, the same bytes for the same seed, so
// runs stay comparable. The spread must not be 0, and base + spread must not exceed 256 or the
// cast wraps; 0 and 256 give the full byte range.
std::vector<uint8_t> Noise(size_t size, uint32_t seed, int base, int spread) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> pixels(size);
  for (auto& p : pixels) p = static_cast<uint8_t>(base + static_cast<int>(rng() % spread));
  return pixels;
}

// The profile is selected once, ahead of the loop, so only the remap itself is timed. The output
// image is declared outside the loop too and handed to each call again.
void Remap(benchmark::State& state, const char* profile, int raw_width, int raw_height) {
  CImageProcessor processor;
  if (!processor.SelectProfile(profile)) {
    state.SkipWithError("profile refused");
    return;
  }
  GrayImage raw, out;
  const auto pixels = Noise(static_cast<size_t>(raw_width) * raw_height, 1, 0, 256);
  raw.Assign(pixels.data(), raw_width, raw_height);
  for (auto _ : state) {
    processor.Remap(raw, out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_RemapTrefflite(benchmark::State& state) { Remap(state, "trefflite", 1240, 422); }
void BM_RemapOxel2(benchmark::State& state) { Remap(state, "oxel2", 640, 480); }

// A finger-like frame pair over a shaded background: ridges of period 8 in an elliptic finger
// area, lighter in B, with sensor noise.
struct FramePair {
  std::vector<uint8_t> background, a, b;
};
// Draws three random numbers per pixel in a fixed order (shade, A, B) from a fixed seed, so the
// frames are identical in every run; adding or reordering a draw changes all later pixels.
FramePair FingerFrames(int width, int height) {
  std::mt19937 rng(2);
  FramePair f;
  const size_t size = static_cast<size_t>(width) * height;
  f.background.resize(size);
  f.a.resize(size);
  f.b.resize(size);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t p = static_cast<size_t>(y) * width + x;
      // The diagonal ramp adds 0 to 24 and the noise 0 to 5, so the shade lies between 180 and
      // 209.
      const int shade = 180 + (x + y) % 50 / 2 + static_cast<int>(rng() % 6);
      // Distances are scaled by the ellipse's half-axes, so a sum of squares below 1 is inside. At
      // 352 x 496 the half-axes are 140.8 and 223.2 pixels.
      const double dx = (x - width / 2.0) / (width * 0.4),
                   dy = (y - height / 2.0) / (height * 0.45);
      const bool finger = dx * dx + dy * dy < 1.0;
      // Bands 4 pixels wide alternate along a row, and each row down shifts them by 2 pixels,
      // which slants the ridges. In row 248, x = 176 gives 672 / 4 = 168, even, so no ridge; x =
      // 180 gives 169, odd, so 110.
      const int ridge = finger && ((x + 2 * y) / 4) % 2 ? 110 : 0;
      f.background[p] = static_cast<uint8_t>(shade);
      // The darkest possible pixel is 180 - 110 - 11 = 59 here and 180 - 55 - 11 = 114 in B, so
      // the clamp at 0 only matters if the constants above change.
      f.a[p] = static_cast<uint8_t>(std::max(0, shade - ridge - static_cast<int>(rng() % 12)));
      f.b[p] = static_cast<uint8_t>(std::max(0, shade - ridge / 2 - static_cast<int>(rng() % 12)));
    }
  }
  return f;
}

void BM_FusionType5(benchmark::State& state) {
  constexpr int kWidth = 352, kHeight = 496;
  const size_t size = static_cast<size_t>(kWidth) * kHeight;
  const FramePair pair = FingerFrames(kWidth, kHeight);
  const auto& background = pair.background;
  const auto& a = pair.a;
  const auto& b = pair.b;
  std::vector<uint8_t> out(size);
  // Declared outside the loop so that later iterations meet a workspace that has already been
  // used.
  sensor::imaging::FusionWorkspace workspace;
  const sensor::imaging::FusionSettings settings{.k_stretch = 1.0f,
                                                 .k_detail = 0.4f,
                                                 .k_sharpen = 0.03f,
                                                 .raw_b = 1,
                                                 .offset = 0,
                                                 .ramp_start = 176,
                                                 .ramp_gain = 64};
  const sensor::imaging::FusionFrames frames{background.data(), a.data(), b.data(),
                                             out.data(),        kWidth,   kHeight};
  for (auto _ : state) {
    // A refusal ends the benchmark as an error, so a failed fusion is not reported as a fast one.
    if (!sensor::imaging::RunFusion(sensor::imaging::kType5FusionVariant, frames, settings,
                                    workspace)) {
      state.SkipWithError("workspace refused");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Read after the loop, once the fusion has run with this workspace.
  state.counters["workspace_bytes"] = static_cast<double>(workspace.ByteSize());
}

// Shrinks by different factors on the two axes, about 1.11 across (390 to 352) and 1.72 down (852
// to 496).
void BM_ResizeBicubicType5(benchmark::State& state) {
  constexpr int kSourceWidth = 390, kSourceHeight = 852, kWidth = 352, kHeight = 496;
  auto source = Noise(static_cast<size_t>(kSourceWidth) * kSourceHeight, 5, 0, 256);
  std::vector<uint8_t> target(static_cast<size_t>(kWidth) * kHeight);
  std::vector<const uint8_t*> source_rows(kSourceHeight);
  std::vector<uint8_t*> target_rows(kHeight);
  // Rows are packed without padding, so row y starts at y * 390. The tables are built once and
  // hold pointers into both buffers, which must not be resized afterwards.
  for (int y = 0; y < kSourceHeight; ++y) source_rows[y] = source.data() + y * kSourceWidth;
  for (int y = 0; y < kHeight; ++y) target_rows[y] = target.data() + y * kWidth;
  for (auto _ : state) {
    sensor::imaging::ResizeBicubic(source_rows.data(), target_rows.data(), kSourceWidth,
                                   kSourceHeight, kWidth, kHeight);
    benchmark::DoNotOptimize(target.data());
  }
}

BENCHMARK(BM_RemapTrefflite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapOxel2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FusionType5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBicubicType5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
