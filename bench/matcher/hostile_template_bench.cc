// Cost of one comparison of a hostile template pair: minutiae stacked on
// the corners of a polygon, so the pair lengths take a handful of values,
// the probe and gallery of different qualities so no alignment ends the
// search early. Untamed, the voting, seeding and refinement work grow with
// the product of the pair lists. Arguments: corners, minutiae per corner
// and the template size limit. Compare with BM_Verify of matcher_bench (an
// average pair).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/match/qvm_api.h"
#include "engine/match/testing/synthetic_fingers.h"

namespace {

constexpr int kRadius = 20;
constexpr int kProbeQuality = 0;
constexpr int kGalleryQuality = 25;

void BM_HostilePair(benchmark::State& state) {
  const int corners = static_cast<int>(state.range(0));
  const int per_corner = static_cast<int>(state.range(1));
  const int limit = static_cast<int>(state.range(2));
  using engine::testing::MakeStackedSet;
  using engine::testing::ToCompactTemplate;
  const std::vector<uint8_t> probe =
      ToCompactTemplate(MakeStackedSet(corners, kRadius, per_corner, kProbeQuality), 100, limit);
  const std::vector<uint8_t> gallery =
      ToCompactTemplate(MakeStackedSet(corners, kRadius, per_corner, kGalleryQuality), 100, limit);
  void* matcher = nullptr;
  QVM_Create(&matcher);
  const int np = static_cast<int>(probe.size()), ng = static_cast<int>(gallery.size());
  for (auto _ : state) {
    float score = 0;
    int verified = 0;
    benchmark::DoNotOptimize(
        QVM_VerifyEx(matcher, probe.data(), np, gallery.data(), ng, &score, &verified));
  }
  state.counters["bytes"] = np;
  QVM_Delete(matcher);
}
BENCHMARK(BM_HostilePair)
    ->ArgNames({"corners", "per_corner", "limit"})
    ->Args({3, 30, 480})
    ->Args({2, 36, 480})
    ->Args({7, 36, 1400})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
