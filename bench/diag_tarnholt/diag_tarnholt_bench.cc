// Per-frame costs of the Tarnholt preprocessing: the background
// compensation of a full-size frame (2500 x 1500, stored as 1500 rows of
// 2500 bytes; goal under 60 ms), and one whole preprocessing pass with that
// compensation and the resizing warp to 1600 x 1500; the same pass on the
// F's still window (3604 x 2550 to 2550 x 2550); and the initialisation of a
// 10 on the virtual scanner, its fixed waits on a fake clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "diag/common/is_deformer.h"
#include "diag/common/is_image.h"
#include "diag/tarnholt/compensate_background.h"
#include "diag/tarnholt/tarnholt_models.h"
#include "diag/tarnholt/tarnholt_preprocessor.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_folder.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/tarnholt/tarnholt_device.h"

namespace {

constexpr int kWidth = 2500;
constexpr int kHeight = 1500;

// A shaded platen and a frame with a striped finger patch.
struct Scene {
  std::vector<uint8_t> background;
  std::vector<uint8_t> frame;
};

Scene MakeScene() {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> noise(0, 12);
  Scene s{std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight),
          std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight)};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t at = static_cast<size_t>(y) * kWidth + x;
      s.background[at] = static_cast<uint8_t>(200 + (x * 40) / kWidth + noise(rng) / 3);
      const bool ridge = (x / 4) % 2 == 0 && x > 800 && x < 1600 && y > 400 && y < 1200;
      s.frame[at] = static_cast<uint8_t>(s.background[at] - (ridge ? 110 : noise(rng)));
    }
  }
  return s;
}

diag::CISImage ToImage(const std::vector<uint8_t>& pixels) {
  diag::CISImage image(kWidth, kHeight);
  std::copy(pixels.begin(), pixels.end(), image.Data());
  return image;
}

void BM_CompensateBackground(benchmark::State& state) {
  const Scene scene = MakeScene();
  const std::vector<uint8_t>& background = scene.background;
  const std::vector<uint8_t>& frame = scene.frame;
  std::vector<uint8_t> output(background.size());
  for (auto _ : state) {
    diag::tarnholt::CompensateBackground(background.data(), frame.data(), output.data(), kHeight,
                                         kWidth, diag::tarnholt::kGlobalStretchWeight,
                                         diag::tarnholt::kLocalStretchWeight);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompensateBackground)->Unit(benchmark::kMillisecond);

// As the preprocessing calls it: with a workspace kept from frame to frame.
void BM_CompensateBackgroundKeptWorkspace(benchmark::State& state) {
  const Scene scene = MakeScene();
  std::vector<uint8_t> output(scene.background.size());
  diag::tarnholt::CompensationWorkspace workspace;
  for (auto _ : state) {
    diag::tarnholt::CompensateBackground(scene.background.data(), scene.frame.data(), output.data(),
                                         kHeight, kWidth, diag::tarnholt::kGlobalStretchWeight,
                                         diag::tarnholt::kLocalStretchWeight, &workspace);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompensateBackgroundKeptWorkspace)->Unit(benchmark::kMillisecond);

void BM_PreprocessPassWithResizeTo1600x1500(benchmark::State& state) {
  const Scene scene = MakeScene();
  const diag::CISImage frame = ToImage(scene.frame);
  diag::CISDeformer resize;  // unbuilt: a cubic resize
  diag::tarnholt::TarnholtPreprocessor pre;
  pre.SetBackground(ToImage(scene.background));
  pre.SetWarp(&resize);
  pre.SetOutputSize(1600, 1500);
  pre.Init();
  for (auto _ : state) {
    diag::CISImage shown = pre.Process(frame);
    benchmark::DoNotOptimize(shown.Data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreprocessPassWithResizeTo1600x1500)->Unit(benchmark::kMillisecond);

// A shaded platen of `width` x `height` and a frame darkened over its middle.
std::pair<diag::CISImage, diag::CISImage> MakeSizedScene(int width, int height) {
  diag::CISImage background(width, height);
  diag::CISImage frame(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(y) * width + x;
      background.Data()[at] = static_cast<uint8_t>(200 + (x * 40) / width);
      const bool ridge = (x / 4) % 2 == 0 && x > width / 3 && x < 2 * width / 3;
      frame.Data()[at] = static_cast<uint8_t>(background.Data()[at] - (ridge ? 110 : 3));
    }
  }
  return {std::move(background), std::move(frame)};
}

void BM_PreprocessPassFStillTo2550x2550(benchmark::State& state) {
  auto [background, frame] = MakeSizedScene(3604, 2550);
  diag::CISDeformer resize;  // unbuilt: a cubic resize
  diag::tarnholt::TarnholtPreprocessor pre;
  pre.SetBackground(background);
  pre.SetWarp(&resize);
  pre.SetOutputSize(2550, 2550);
  pre.Init();
  for (auto _ : state) {
    diag::CISImage shown = pre.Process(frame);
    benchmark::DoNotOptimize(shown.Data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreprocessPassFStillTo2550x2550)->Unit(benchmark::kMillisecond);

// Open (and so Init, with a background) of a 10; the 260 ms of fixed waits
// pass on the fake clock.
void BM_InitOfTen(benchmark::State& state) {
  platform::FakeClock clock{1'000'000, std::chrono::milliseconds(10000)};
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  auto manager = platform::usb::DeviceManager::Create(bus);
  bus->Plug(std::make_shared<sim::tarnholt::TarnholtDevice>());
  // A private folder of this run: a fixed name in the temporary folder could
  // be another user's (and its removal would delete their files).
  const platform::TempFolder folder("diag_tarnholt_bench_");
  if (!folder.made()) {
    state.SkipWithError("no private folder for the collection files");
    return;
  }
  for (auto _ : state) {
    diag::tarnholt::CDeviceTarnholt10 device(manager, clock);
    device.SetDeviceIndex(0);
    device.SetCollectionFolder(folder.path().string());
    benchmark::DoNotOptimize(device.Open());
  }
}
BENCHMARK(BM_InitOfTen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
