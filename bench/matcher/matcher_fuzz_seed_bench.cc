// What one replay of a matcher fuzz input costs: the whole fuzz entry (every
// template type, verify, identify, step-wise identify and rotation) on the
// crafted seeds of the matcher's corpus, on ordinary seeds, and on a large
// genuine pair of synthetic fingers (110 minutiae, 1024-byte compact
// templates stacked as the two halves of one input, as the crafted stacked
// pair is). A crafted seed should cost about what the large genuine pair
// costs: the matcher's work bounds sit above the largest real comparisons,
// not at the crafted ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/match/testing/synthetic_fingers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadSeed(const std::string& name) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/engine/match/fuzz/corpus/" + name,
                   std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Probe and gallery of one synthetic finger, each padded to the longer
// one's size so the fuzz entry's halves are the two templates.
Bytes LargeGenuinePair() {
  std::mt19937 rng(8);
  const auto finger = engine::testing::MakeFinger(&rng, 110);
  const auto probe_set = engine::testing::MakeImpression(finger, {}, &rng);
  const auto gallery_set =
      engine::testing::MakeImpression(finger, engine::testing::TypicalImpression(&rng), &rng);
  Bytes probe = engine::testing::ToCompactTemplate(probe_set, 100, 1024);
  Bytes gallery = engine::testing::ToCompactTemplate(gallery_set, 100, 1024);
  const size_t half = std::max(probe.size(), gallery.size());
  probe.resize(half, 0);
  gallery.resize(half, 0);
  probe.insert(probe.end(), gallery.begin(), gallery.end());
  return probe;
}

void Replay(benchmark::State& state, const Bytes& input) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(LLVMFuzzerTestOneInput(input.data(), input.size()));
  }
  state.counters["bytes"] = static_cast<double>(input.size());
}

void BM_ReplaySeed(benchmark::State& state, const char* name) { Replay(state, ReadSeed(name)); }

void BM_ReplayLargeGenuinePair(benchmark::State& state) { Replay(state, LargeGenuinePair()); }

// The two crafted seeds: minutiae stacked on polygon corners in two
// qualities, and a template whose seeds all tie.
BENCHMARK_CAPTURE(BM_ReplaySeed, stacked_pair, "stacked_pair_of_two_qualities")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplaySeed, tied_seeds, "f8861b9e93c78f6297d91a0ef48a143098f9354f")
    ->Unit(benchmark::kMillisecond);
// Ordinary seeds: the standard's example record and the two card formats.
BENCHMARK_CAPTURE(BM_ReplaySeed, iso_record, "iso19794-2-2005-annexC2.bin")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplaySeed, normal_card, "iso_normal_card")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplaySeed, compact_card, "iso_compact_card")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayLargeGenuinePair)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
