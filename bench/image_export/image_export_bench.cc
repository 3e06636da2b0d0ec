// Speed of Glyptor's image exports and loaders on a fingerprint-sized image
// (300 x 400, 500 dpi): what a Java caller waits for per conversion.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "image_api/qve_api.h"

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 400;

// Concentric rings around the centre, about 19 pixels (6 pi) apart. The sine keeps values within
// 28 to 228, so the cast to a byte cannot overflow.
std::vector<uint8_t> Ridges() {
  std::vector<uint8_t> pixels(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double r = std::hypot(x - kWidth / 2.0, y - kHeight / 2.0);
      pixels[static_cast<size_t>(y) * kWidth + x] =
          static_cast<uint8_t>(128 + 100 * std::sin(r / 3.0));
    }
  }
  return pixels;
}

using Export = int (*)(void*, const unsigned char*, int, int, unsigned char*, int, int*);

// Times one export function; the shared signature lets the formats run through the same loop.
// Handle, image and output buffer are made once, outside the timing.
void RunExport(benchmark::State& state, Export run) {
  void* handle = nullptr;
  QVE_Create(&handle);
  const auto image = Ridges();
  // Two bytes per pixel, 240000 in all, leave room for headers and for data that does not compress
  // well.
  std::vector<uint8_t> out(kWidth * kHeight * 2);
  int length = 0;
  for (auto _ : state) {
    if (run(handle, image.data(), kWidth, kHeight, out.data(), static_cast<int>(out.size()),
            &length) != image_api::kQveOk) {
      // SkipWithError does not leave the loop by itself, hence the break; the handle is still
      // deleted below.
      state.SkipWithError("export failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Size of the last export, to set beside the time.
  state.counters["bytes"] = length;
  QVE_Delete(handle);
}

void BM_ExportBmp(benchmark::State& state) { RunExport(state, QVE_GetImageBufferToBMPImageBuffer); }
void BM_Export19794_4(benchmark::State& state) {
  RunExport(state, QVE_GetImageBufferTo19794_4ImageBuffer);
}
void BM_ExportJpeg(benchmark::State& state) {
  RunExport(state, QVE_GetImageBufferToJPEGImageBuffer);
}
void BM_ExportJp2(benchmark::State& state) { RunExport(state, QVE_GetImageBufferToJP2ImageBuffer); }

// The BMP is encoded once before the loop, so the time is that of loading alone.
void BM_LoadBmpFromMemory(benchmark::State& state) {
  void* handle = nullptr;
  QVE_Create(&handle);
  const auto image = Ridges();
  // 1078 is 14 + 40 + 1024 bytes of headers and palette; rows of 300 bytes need no padding.
  std::vector<uint8_t> bmp(1078 + kWidth * kHeight);
  int length = 0;
  QVE_GetImageBufferToBMPImageBuffer(handle, image.data(), kWidth, kHeight, bmp.data(),
                                     static_cast<int>(bmp.size()), &length);
  std::vector<uint8_t> back(image.size());
  int width = 0, height = 0;
  for (auto _ : state) {
    QVE_LoadImageFromBMPBuffer(bmp.data(), length, back.data(), static_cast<int>(back.size()),
                               &width, &height);
    benchmark::DoNotOptimize(back.data());
  }
  QVE_Delete(handle);
}

// No unit is set here, so times print in nanoseconds, the library's default.
BENCHMARK(BM_ExportBmp);
BENCHMARK(BM_Export19794_4);
BENCHMARK(BM_ExportJpeg);
BENCHMARK(BM_ExportJp2);
BENCHMARK(BM_LoadBmpFromMemory);

}  // namespace

BENCHMARK_MAIN();
