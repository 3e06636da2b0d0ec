// Costs of the template paths identification runs per candidate: kind
// detection, the standard readers and card conversion, on 45-minutia
// synthetic fingers.
#include <benchmark/benchmark.h>

#include <random>

#include "engine/core/compact_template.h"
#include "engine/match/testing/synthetic_fingers.h"
#include "engine/records/standard_records.h"
#include "engine/records/template_conversion.h"
#include "engine/records/template_kind.h"

namespace {

// Goes from finger to impression to record to encoded bytes. The generator is seeded afresh on
// each call, so every kind encodes the same impression and timings can be compared between kinds.
std::vector<uint8_t> Template(engine::TemplateKind kind) {
  std::mt19937 rng(5);
  engine::testing::SyntheticFinger finger = engine::testing::MakeFinger(&rng, 45);
  engine::MinutiaSet set =
      engine::testing::MakeImpression(finger, engine::testing::TypicalImpression(&rng), &rng);
  engine::MinutiaeRecord record;
  engine::MinutiaSetToRecord(&record, set, 0, 0, 0, 512, 576, 500);
  int size = 0;
  auto bytes = engine::WriteRecordTemplate(record, kind, &size, 0x5651, 9);
  // Cuts the buffer to the length reported in size, because the benchmarks pass bytes.size() on as
  // the template's length.
  bytes->resize(size);
  return *bytes;
}

// The argument is the numeric value of a TemplateKind. The template is built before the loop, so
// only detection is timed.
void BM_DetectTemplateKind(benchmark::State& state) {
  const auto bytes = Template(static_cast<engine::TemplateKind>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine::DetectTemplateKind(bytes.data(), int(bytes.size())));
  }
}
BENCHMARK(BM_DetectTemplateKind)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(6);

// The set and info are reused across iterations, so constructing them is not part of the time.
void BM_ParseIsoTemplate(benchmark::State& state) {
  const auto bytes = Template(engine::TemplateKind::kIso19794);
  engine::MinutiaSet set;
  engine::ExtractionInfo info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        engine::ParseIsoTemplate(&set, &info, bytes.data(), int(bytes.size())));
  }
}
BENCHMARK(BM_ParseIsoTemplate);

// The kind is handed to the converter, so this time leaves out the DetectTemplateKind call
// measured above.
void BM_CardToMinutiaSet(benchmark::State& state) {
  const auto kind = static_cast<engine::TemplateKind>(state.range(0));
  const auto bytes = Template(kind);
  engine::MinutiaSet set;
  engine::ExtractionInfo info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        engine::ConvertTemplateToMinutiaSet(bytes.data(), int(bytes.size()), kind, &set, &info));
  }
}
BENCHMARK(BM_CardToMinutiaSet)->Arg(3)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
