// Matcher benchmarks on synthetic fingers (40 minutiae on average, a typical
// second impression for genuine pairs):
//   BM_CoreMatch      one core match of a genuine or impostor pair
//   BM_Verify         QVM_Verify per pair (template reading and clean-up included)
//   BM_VerifyOneProbe the same with one probe against many templates
//   BM_Identify       candidates per second of QVM_Identify over a gallery
//                     without a mate (every candidate is matched)
//   BM_IdentifyMT     the same with QVM_IdentifyMT; compare for the speed-up
// The identify benchmarks also report candidates per second of process CPU
// time (all threads), the per-core throughput, which a loaded machine
// distorts less than the wall-clock rate.
// Arguments of the identify benchmarks: gallery size, fast mode (1) or normal (0).
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <random>
#include <vector>

#include "engine/match/minutia_matcher.h"
#include "engine/match/qvm_api.h"
#include "engine/match/testing/synthetic_fingers.h"

namespace {

using engine::testing::ImpressionParams;
using engine::testing::MakeFinger;
using engine::testing::MakeImpression;
using engine::testing::MakeStrangerImpression;
using engine::testing::ToCompactTemplate;
using engine::testing::TypicalImpression;
using Bytes = std::vector<uint8_t>;

struct Pair {
  engine::MinutiaSet probe, genuine, impostor;
  Bytes probe_bytes, genuine_bytes, impostor_bytes;
};

const std::vector<Pair>& Pairs() {
  static const std::vector<Pair> pairs = [] {
    std::vector<Pair> out;
    std::mt19937 rng(1);
    for (int i = 0; i < 64; ++i) {
      const auto finger = MakeFinger(&rng, 30 + i % 20);
      Pair p;
      p.probe = MakeImpression(finger, ImpressionParams{}, &rng);
      p.genuine = MakeImpression(finger, TypicalImpression(&rng), &rng);
      p.impostor = MakeStrangerImpression(&rng, 30 + i % 20);
      p.probe_bytes = ToCompactTemplate(p.probe, 100);
      p.genuine_bytes = ToCompactTemplate(p.genuine, 100);
      p.impostor_bytes = ToCompactTemplate(p.impostor, 100);
      out.push_back(std::move(p));
    }
    return out;
  }();
  return pairs;
}

// Impostor galleries with key bytes spread like real ones.
const std::vector<Bytes>& Gallery(int size) {
  static std::map<int, std::vector<Bytes>> galleries;
  auto& gallery = galleries[size];
  if (gallery.empty()) {
    std::mt19937 rng(static_cast<uint32_t>(size));
    for (int i = 0; i < size; ++i) {
      // The key byte is drawn first, so every compiler builds the same gallery.
      const auto key = static_cast<uint8_t>(60 + rng() % 80);
      gallery.push_back(ToCompactTemplate(MakeStrangerImpression(&rng, 30 + i % 20), key));
    }
  }
  return gallery;
}

void BM_CoreMatch(benchmark::State& state) {
  const bool genuine = state.range(0) == 1;
  engine::MatcherSettings settings;
  engine::MatchWorkspace workspace;
  engine::CreateMatchWorkspace(250, 64, 64, 250, 64, 64, settings, &workspace);
  engine::MatchResult result;
  size_t i = 0;
  for (auto _ : state) {
    const Pair& p = Pairs()[i++ % Pairs().size()];
    benchmark::DoNotOptimize(engine::MatchMinutiaSets(p.probe, genuine ? p.genuine : p.impostor,
                                                      &workspace, settings, &result, true));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoreMatch)->ArgName("genuine")->Arg(1)->Arg(0);

void BM_Verify(benchmark::State& state) {
  const bool genuine = state.range(0) == 1;
  void* matcher = nullptr;
  QVM_Create(&matcher);
  size_t i = 0;
  for (auto _ : state) {
    const Pair& p = Pairs()[i++ % Pairs().size()];
    const Bytes& other = genuine ? p.genuine_bytes : p.impostor_bytes;
    int verified = 0;
    QVM_Verify(matcher, p.probe_bytes.data(), static_cast<int>(p.probe_bytes.size()), other.data(),
               static_cast<int>(other.size()), &verified);
    benchmark::DoNotOptimize(verified);
  }
  state.SetItemsProcessed(state.iterations());
  QVM_Delete(matcher);
}
BENCHMARK(BM_Verify)->ArgName("genuine")->Arg(1)->Arg(0);

// One probe verified against every impostor in turn, as a caller checking a
// finger against a list does: the probe's tables are built once.
void BM_VerifyOneProbe(benchmark::State& state) {
  void* matcher = nullptr;
  QVM_Create(&matcher);
  const Bytes& probe = Pairs()[0].probe_bytes;
  size_t i = 0;
  for (auto _ : state) {
    const Bytes& other = Pairs()[i++ % Pairs().size()].impostor_bytes;
    int verified = 0;
    QVM_Verify(matcher, probe.data(), static_cast<int>(probe.size()), other.data(),
               static_cast<int>(other.size()), &verified);
    benchmark::DoNotOptimize(verified);
  }
  state.SetItemsProcessed(state.iterations());
  QVM_Delete(matcher);
}
BENCHMARK(BM_VerifyOneProbe);

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void RunIdentify(benchmark::State& state, decltype(&QVM_Identify) identify) {
  const int size = static_cast<int>(state.range(0));
  const std::vector<Bytes>& gallery = Gallery(size);
  std::vector<const uint8_t*> pointers;
  std::vector<int> sizes;
  for (const Bytes& b : gallery) {
    pointers.push_back(b.data());
    sizes.push_back(static_cast<int>(b.size()));
  }
  void* matcher = nullptr;
  QVM_Create(&matcher);
  int fast = static_cast<int>(state.range(1));
  QVM_SetParameter(matcher, QVM_PARAM_FAST_MODE, &fast);
  const Bytes& probe = Pairs()[0].probe_bytes;
  const double cpu_start = ProcessCpuSeconds();
  for (auto _ : state) {
    int index = 0;
    identify(matcher, probe.data(), static_cast<int>(probe.size()), pointers.data(), sizes.data(),
             size, 0, &index);
    if (index != -1) state.SkipWithError("a stranger matched");
  }
  state.SetItemsProcessed(state.iterations() * size);
  const double candidates = static_cast<double>(state.iterations()) * size;
  state.counters["candidates_per_s"] = benchmark::Counter(candidates, benchmark::Counter::kIsRate);
  state.counters["candidates_per_cpu_s"] = candidates / (ProcessCpuSeconds() - cpu_start);
  QVM_Delete(matcher);
}

void BM_Identify(benchmark::State& state) { RunIdentify(state, QVM_Identify); }
void BM_IdentifyMT(benchmark::State& state) { RunIdentify(state, QVM_IdentifyMT); }
void IdentifyArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"gallery", "fast"})
      ->Args({1000, 1})
      ->Args({1000, 0})
      ->Args({10000, 1})
      ->Args({10000, 0})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}
BENCHMARK(BM_Identify)->Apply(IdentifyArgs);
BENCHMARK(BM_IdentifyMT)->Apply(IdentifyArgs);

}  // namespace

BENCHMARK_MAIN();
