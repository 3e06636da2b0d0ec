// What one replay of a matcher fuzz input costs: the whole fuzz entry (every
// template type, verify, identify, step-wise identify and rotation) on the
// crafted seeds of the matcher's corpus, on ordinary seeds, and on a large
// genuine pair of synthetic fingers (110 minutiae, 1024-byte compact
// templates stacked as the two halves of one input, as the crafted stacked
// pair is). A crafted seed should cost about what the large genuine pair
// costs: the matcher's work bounds sit above the largest real comparisons,
// not at the crafted ones.
//
// The fuzz entry reaches identification's untrimmed stage only where the
// quick stage passes, so the core's two paths are also timed alone on the
// same template pairs: one verification match (default trimming of the pair
// lists) and one match of identification's second stage (no trimming).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/compact_template.h"
#include "engine/core/minutia_set.h"
#include "engine/match/match_types.h"
#include "engine/match/match_workspace.h"
#include "engine/match/minutia_matcher.h"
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

// The two templates of a fuzz input: the whole input matched with itself
// when it is one template, else its two halves, as the fuzz entry reads
// them.
std::pair<engine::MinutiaSet, engine::MinutiaSet> TemplatePair(const Bytes& input) {
  auto read = [](const uint8_t* bytes, size_t size) {
    engine::MinutiaSet set;
    engine::ExtractionInfo info;
    if (engine::CheckCompactTemplate(bytes, static_cast<int>(size))) {
      engine::ParseCompactTemplate(&set, &info, bytes);
    }
    return set;
  };
  if (engine::CheckCompactTemplate(input.data(), static_cast<int>(input.size()))) {
    return {read(input.data(), input.size()), read(input.data(), input.size())};
  }
  const size_t half = input.size() / 2;
  return {read(input.data(), half), read(input.data() + half, input.size() - half)};
}

enum class CorePath { kVerify, kIdentifyUntrimmed };

void MatchCore(benchmark::State& state, const Bytes& input, CorePath path) {
  const auto [probe, gallery] = TemplatePair(input);
  const engine::MatcherSettings settings;
  engine::MatchWorkspace workspace;
  engine::CreateMatchWorkspace(engine::kMaxMatchMinutiae, engine::kBlockMapStride,
                               engine::kBlockMapStride, engine::kMaxMatchMinutiae,
                               engine::kBlockMapStride, engine::kBlockMapStride, settings,
                               &workspace);
  constexpr engine::MatchLimits kUntrimmed{
      .angleTolerance = 20, .distanceTolerance = 7, .trimPairs = 0};
  engine::MatchResult result;
  int score = 0;
  for (auto _ : state) {
    score = path == CorePath::kVerify
                ? engine::MatchMinutiaSets(probe, gallery, &workspace, settings, &result, true)
                : engine::MatchMinutiaSetsPrematched(probe, gallery, &workspace, settings, &result,
                                                     true, kUntrimmed);
    benchmark::DoNotOptimize(score);
  }
  state.counters["minutiae"] = probe.count;
  state.counters["score"] = score;
}

void BM_CoreSeed(benchmark::State& state, const char* name, CorePath path) {
  MatchCore(state, ReadSeed(name), path);
}

void BM_CoreLargeGenuinePair(benchmark::State& state, CorePath path) {
  MatchCore(state, LargeGenuinePair(), path);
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

// One core match on each path.
BENCHMARK_CAPTURE(BM_CoreSeed, stacked_pair_verify, "stacked_pair_of_two_qualities",
                  CorePath::kVerify)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CoreSeed, stacked_pair_untrimmed, "stacked_pair_of_two_qualities",
                  CorePath::kIdentifyUntrimmed)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CoreSeed, tied_seeds_verify, "f8861b9e93c78f6297d91a0ef48a143098f9354f",
                  CorePath::kVerify)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CoreSeed, tied_seeds_untrimmed, "f8861b9e93c78f6297d91a0ef48a143098f9354f",
                  CorePath::kIdentifyUntrimmed)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CoreLargeGenuinePair, verify, CorePath::kVerify)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CoreLargeGenuinePair, untrimmed, CorePath::kIdentifyUntrimmed)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
