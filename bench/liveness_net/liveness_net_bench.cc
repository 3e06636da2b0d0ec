// Speed of the fake-finger network on one thread: a default-table model (stand-in weights,
// seeded) at the type-5 window (288 x 400) and the type-6/7 crop (256 x 160), through OpenBLAS
// and through the reference loops; and the load of a model file of the real models' size
// (243 KB: 2529 lines of 128 base64 characters).
//
// Goals: under 500 ms at 288 x 400, under 200 ms at 256 x 160, OpenBLAS at least 3 times the
// reference; decipher and parse under 5 ms. The counters report the bytes one evaluation
// allocates and the process's peak resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <random>
#include <vector>

#include "sensor/liveness_net/network_evaluation.h"
#include "sensor/liveness_net/network_model.h"
#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"

namespace {

using liveness_net::ConvolutionPath;
using liveness_net_testing::Bytes;

// 2529 lines of 128 base64 characters.
constexpr size_t kModelFileBytes = 2529 * 128 / 4 * 3;

const liveness_net::NetworkModel& DefaultTableModel() {
  static const liveness_net::NetworkModel model = [] {
    const Bytes bytes =
        liveness_net_testing::BuildContainer(liveness_net_testing::DefaultTableModel(
            7, liveness_net_testing::WeightType::kFloat32, 2024));
    liveness_net::NetworkModel parsed;
    if (!liveness_net::ParseNetworkModelFromMemory(bytes.data(), int32_t(bytes.size()), &parsed)) {
      std::abort();
    }
    return parsed;
  }();
  return model;
}

double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

void BM_RunNetwork(benchmark::State& state, ConvolutionPath path) {
  const int width = int(state.range(0));
  const int height = int(state.range(1));
  const auto& model = DefaultTableModel();
  std::mt19937 random(7);
  std::uniform_real_distribution<float> darkness(0.0f, 1.0f);
  std::vector<float> input(size_t(width) * height);
  for (float& v : input) v = darkness(random);
  std::vector<float> output(input.size());
  for (auto _ : state) {
    int w = width, h = height;
    if (!liveness_net::RunNetwork(input.data(), output.data(), &w, &h, model, {path})) {
      state.SkipWithError("evaluation refused");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.counters["eval_MB"] =
      double(liveness_net::NetworkEvaluationBytes(model, width, height, {path})) / 1e6;
  state.counters["peak_rss_MB"] = PeakResidentMegabytes();
}
BENCHMARK_CAPTURE(BM_RunNetwork, blas, ConvolutionPath::kBlas)
    ->Args({288, 400})
    ->Args({256, 160})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunNetwork, reference, ConvolutionPath::kReference)
    ->Args({288, 400})
    ->Args({256, 160})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// An int16 default-table model padded to the real models' size (anything after the last layer
// is ignored), enciphered with OpenSSL.
Bytes ModelFile() {
  Bytes container = liveness_net_testing::BuildContainer(liveness_net_testing::DefaultTableModel(
      7, liveness_net_testing::WeightType::kInt16, 11, "KXT2 benchmark model"));
  if (container.size() < kModelFileBytes) container.resize(kModelFileBytes, 0);
  return liveness_net_testing::EncipherModel(container, liveness_net::BuiltInNetworkModelKey());
}

void BM_DecryptAndParse(benchmark::State& state) {
  const Bytes file = ModelFile();
  for (auto _ : state) {
    liveness_net::NetworkModel model;
    if (!liveness_net::ReplaceNetworkModel(file.data(), int(file.size()), &model)) {
      state.SkipWithError("model refused");
      break;
    }
    benchmark::DoNotOptimize(model.layers.data());
  }
  state.counters["file_KB"] = double(file.size()) / 1000.0;
}
BENCHMARK(BM_DecryptAndParse)->Unit(benchmark::kMillisecond);

void BM_LoadFromText(benchmark::State& state) {
  std::string text;
  for (const auto& line : liveness_net_testing::Base64Lines(ModelFile())) text += line;
  for (auto _ : state) {
    liveness_net::NetworkModel model;
    if (!liveness_net::LoadNetworkModelFromText(text, &model)) {
      state.SkipWithError("text refused");
      break;
    }
    benchmark::DoNotOptimize(model.layers.data());
  }
  state.counters["text_lines"] = double(text.size()) / 128.0;
}
BENCHMARK(BM_LoadFromText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
