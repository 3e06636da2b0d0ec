// What crafted templates of many minutiae stacked on a few polygon corners
// cost through the matcher API, against real-like input of the same size, in
// one run:
//   BM_VerifyGenuine250   QVM_VerifyEx of a synthetic genuine pair of 250
//                         minutiae (the yardstick of the verifications)
//   BM_VerifyStacked      QVM_VerifyEx of a stacked-corner pair: 2 to 8
//                         corners, 200 or 250 minutiae, radius 20 or 40,
//                         the two sets of alike or unlike qualities
//   BM_IdentifyReal       QVM_Identify of a synthetic probe of 250 minutiae
//                         against 2 000 real-like entries (strangers of 30
//                         to 89 minutiae), fast mode off (the yardstick of
//                         the identifications)
//   BM_IdentifyStacked    the same with a stacked-corner probe
//   BM_VerifyLattice      QVM_VerifyEx of two lattices of 250 minutiae, the
//                         second shifted by half a step: spacing 11 to 32,
//                         minutiae turning alike or by 10 or 90 degrees a
//                         step, exact or jittered by a pixel and a degree,
//                         qualities alike and unlike
//   BM_VerifyCrowded      QVM_VerifyEx of two sets of 250 minutiae scattered
//                         over squares of 180 to 360 pixels (a print's
//                         minutiae packed up to four times as densely)
//   BM_VerifySited        QVM_VerifyEx of lattices of 250 minutiae whose
//                         sites hold a row of several: two 3 pixels apart
//                         (two interleaved lattices, their columns pairs of
//                         parallel lines) or clumps of five or six 1 or 2
//                         pixels apart (as many at one place as the pair
//                         lists take whole), spacing 12 or 16
//   BM_IdentifyLattice, BM_IdentifyCrowded, BM_IdentifySited
//                         QVM_Identify as above with such a probe
// Every call runs with the 180 degree retry on, as the fuzz target does.
// Times are thread CPU per call; `x_yardstick` is a case's time over its
// yardstick's in the same run. The matcher's work bounds follow what is
// degenerate in the input, so a stacked-corner verification should stay
// within 5 times the genuine pair and a stacked-corner identification
// within 3 times the real probe's. Lattices, crowded sets and lattices of
// several minutiae a site, packed more densely than prints, hold more short
// pairs than any print and cost more (engine/match/README.md gives the
// worst cases).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/compact_template.h"
#include "engine/match/qvm_api.h"
#include "engine/match/testing/synthetic_fingers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using engine::testing::MakeStackedSet;
using engine::testing::ToCompactTemplate;

constexpr int kGalleryEntries = 2000;
constexpr int kUnlikeQuality = 25;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds per call of the two yardsticks, set when they ran.
double verify_yardstick = 0;
double identify_yardstick = 0;

struct GenuinePair {
  Bytes probe, gallery;
};

const GenuinePair& Genuine250() {
  static const GenuinePair pair = [] {
    std::mt19937 rng(250);
    const auto finger = engine::testing::MakeFinger(&rng, 250);
    const auto probe = engine::testing::MakeImpression(finger, {}, &rng);
    const auto gallery =
        engine::testing::MakeImpression(finger, engine::testing::TypicalImpression(&rng), &rng);
    return GenuinePair{ToCompactTemplate(probe, 100, engine::kMaxCompactTemplateSize),
                       ToCompactTemplate(gallery, 100, engine::kMaxCompactTemplateSize)};
  }();
  return pair;
}

Bytes Stacked(int corners, int radius, int minutiae, int quality) {
  const int per_corner = (minutiae + corners - 1) / corners;
  return ToCompactTemplate(MakeStackedSet(corners, radius, per_corner, quality), 100,
                           engine::kMaxCompactTemplateSize);
}

// A lattice of one minutia per site, or of a row of `per_site` minutiae
// `gap` pixels apart at each site.
struct Sites {
  int perSite = 1;
  int gap = 0;
};

Bytes Lattice(int spacing, int step, int jitter, int offset, int quality, Sites sites = {}) {
  const engine::testing::LatticeParams params{.minutiae = 250,
                                              .spacing = spacing,
                                              .angleStep = step,
                                              .offset = offset,
                                              .jitter = jitter,
                                              .quality = quality,
                                              .perSite = sites.perSite,
                                              .siteGap = sites.gap};
  std::mt19937 rng(static_cast<unsigned>(spacing * 1000 + step * 10 + jitter + offset +
                                         (sites.perSite - 1) * 100000 + sites.gap * 1000000));
  return ToCompactTemplate(engine::testing::MakeLatticeSet(params, &rng), 100,
                           engine::kMaxCompactTemplateSize);
}

Bytes Crowded(int extent, int quality, unsigned seed) {
  std::mt19937 rng(seed);
  return ToCompactTemplate(engine::testing::MakeCrowdedSet(&rng, 250, extent, quality), 100,
                           engine::kMaxCompactTemplateSize);
}

// Strangers of 30 to 89 minutiae with key bytes spread like real ones.
const std::vector<Bytes>& Gallery() {
  static const std::vector<Bytes> gallery = [] {
    std::vector<Bytes> out;
    std::mt19937 rng(2000);
    for (int i = 0; i < kGalleryEntries; ++i) {
      // The key byte is drawn first, so every compiler builds the same gallery.
      const auto key = static_cast<uint8_t>(60 + rng() % 80);
      out.push_back(
          ToCompactTemplate(engine::testing::MakeStrangerImpression(&rng, 30 + i % 60), key));
    }
    return out;
  }();
  return gallery;
}

void* NewMatcher(int fast) {
  void* matcher = nullptr;
  QVM_Create(&matcher);
  int rotate = 1;
  QVM_SetParameter(matcher, QVM_PARAM_AUTO_ROTATE, &rotate);
  QVM_SetParameter(matcher, QVM_PARAM_FAST_MODE, &fast);
  return matcher;
}

// Thread CPU per call of QVM_VerifyEx.
double RunVerify(benchmark::State& state, const Bytes& probe, const Bytes& gallery) {
  void* matcher = NewMatcher(1);
  float score = 0;
  int verified = 0;
  const double start = ThreadCpuSeconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(QVM_VerifyEx(matcher, probe.data(), static_cast<int>(probe.size()),
                                          gallery.data(), static_cast<int>(gallery.size()), &score,
                                          &verified));
  }
  const double per_call = (ThreadCpuSeconds() - start) / static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(probe.size());
  state.counters["score"] = score;
  QVM_Delete(matcher);
  return per_call;
}

// Thread CPU per call of QVM_Identify with fast mode off.
double RunIdentify(benchmark::State& state, const Bytes& probe) {
  const std::vector<Bytes>& gallery = Gallery();
  std::vector<const uint8_t*> pointers;
  std::vector<int> sizes;
  for (const Bytes& b : gallery) {
    pointers.push_back(b.data());
    sizes.push_back(static_cast<int>(b.size()));
  }
  void* matcher = NewMatcher(0);
  int index = 0;
  const double start = ThreadCpuSeconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(QVM_Identify(matcher, probe.data(), static_cast<int>(probe.size()),
                                          pointers.data(), sizes.data(), kGalleryEntries, 0,
                                          &index));
  }
  const double per_call = (ThreadCpuSeconds() - start) / static_cast<double>(state.iterations());
  state.counters["index"] = index;
  QVM_Delete(matcher);
  return per_call;
}

void Ratio(benchmark::State& state, double per_call, double yardstick) {
  if (yardstick > 0) state.counters["x_yardstick"] = per_call / yardstick;
}

void BM_VerifyGenuine250(benchmark::State& state) {
  verify_yardstick = RunVerify(state, Genuine250().probe, Genuine250().gallery);
}

void BM_VerifyStacked(benchmark::State& state, int corners, int minutiae, int radius, bool alike) {
  const Bytes probe = Stacked(corners, radius, minutiae, 0);
  const Bytes gallery = Stacked(corners, radius, minutiae, alike ? 0 : kUnlikeQuality);
  Ratio(state, RunVerify(state, probe, gallery), verify_yardstick);
}

void BM_IdentifyReal(benchmark::State& state) {
  identify_yardstick = RunIdentify(state, Genuine250().probe);
}

void BM_IdentifyStacked(benchmark::State& state, int corners, int minutiae, int radius) {
  Ratio(state, RunIdentify(state, Stacked(corners, radius, minutiae, 0)), identify_yardstick);
}

void BM_VerifyLattice(benchmark::State& state, int spacing, int step, int jitter, bool alike) {
  const Bytes probe = Lattice(spacing, step, jitter, 0, 0);
  const Bytes gallery = Lattice(spacing, step, jitter, spacing / 2, alike ? 0 : kUnlikeQuality);
  Ratio(state, RunVerify(state, probe, gallery), verify_yardstick);
}

void BM_VerifySited(benchmark::State& state, int spacing, Sites sites, int step, int jitter,
                    bool alike) {
  const Bytes probe = Lattice(spacing, step, jitter, 0, 0, sites);
  const Bytes gallery =
      Lattice(spacing, step, jitter, spacing / 2, alike ? 0 : kUnlikeQuality, sites);
  Ratio(state, RunVerify(state, probe, gallery), verify_yardstick);
}

void BM_IdentifySited(benchmark::State& state, int spacing, Sites sites, int step, int jitter) {
  Ratio(state, RunIdentify(state, Lattice(spacing, step, jitter, 0, 0, sites)), identify_yardstick);
}

void BM_VerifyCrowded(benchmark::State& state, int extent, bool alike) {
  const Bytes probe = Crowded(extent, 0, static_cast<unsigned>(extent));
  const Bytes gallery =
      Crowded(extent, alike ? 0 : kUnlikeQuality, static_cast<unsigned>(extent + 1));
  Ratio(state, RunVerify(state, probe, gallery), verify_yardstick);
}

void BM_IdentifyLattice(benchmark::State& state, int spacing, int step, int jitter) {
  Ratio(state, RunIdentify(state, Lattice(spacing, step, jitter, 0, 0)), identify_yardstick);
}

void BM_IdentifyCrowded(benchmark::State& state, int extent) {
  Ratio(state, RunIdentify(state, Crowded(extent, 0, static_cast<unsigned>(extent))),
        identify_yardstick);
}

const char* Quality(bool alike) { return alike ? "/alike" : "/unlike"; }

void RegisterRegularShapes() {
  for (const int spacing : {11, 12, 16, 24, 32}) {
    for (const int step : {0, 10, 90}) {
      for (const int jitter : {0, 1}) {
        for (const bool alike : {true, false}) {
          const std::string name = "BM_VerifyLattice/spacing:" + std::to_string(spacing) +
                                   "/step:" + std::to_string(step) +
                                   "/jitter:" + std::to_string(jitter) + Quality(alike);
          benchmark::RegisterBenchmark(name.c_str(), BM_VerifyLattice, spacing, step, jitter, alike)
              ->Unit(benchmark::kMillisecond)
              ->MinTime(0.1);
        }
      }
    }
  }
  for (const int extent : {180, 200, 230, 260, 300, 360}) {
    for (const bool alike : {true, false}) {
      const std::string name = "BM_VerifyCrowded/extent:" + std::to_string(extent) + Quality(alike);
      benchmark::RegisterBenchmark(name.c_str(), BM_VerifyCrowded, extent, alike)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.1);
    }
  }
  for (const int spacing : {11, 16, 24}) {
    for (const int step : {0, 10, 90}) {
      const std::string name = "BM_IdentifyLattice/spacing:" + std::to_string(spacing) +
                               "/step:" + std::to_string(step) + "/jitter:1";
      benchmark::RegisterBenchmark(name.c_str(), BM_IdentifyLattice, spacing, step, 1)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
  }
  for (const int extent : {200, 260, 360}) {
    const std::string name = "BM_IdentifyCrowded/extent:" + std::to_string(extent);
    benchmark::RegisterBenchmark(name.c_str(), BM_IdentifyCrowded, extent)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
}

// Lattices whose sites hold several minutiae: two interleaved lattices (two
// minutiae 3 pixels apart a site: columns of parallel lines) and clumps of
// five or six minutiae 1 or 2 pixels apart, as many at one place as the
// pair lists take whole.
constexpr Sites kSiteShapes[] = {{2, 3}, {5, 1}, {5, 2}, {6, 1}, {6, 2}};

std::string SitedName(const char* what, int spacing, Sites sites, int step, int jitter) {
  return std::string(what) + "/spacing:" + std::to_string(spacing) +
         "/per_site:" + std::to_string(sites.perSite) + "/gap:" + std::to_string(sites.gap) +
         "/step:" + std::to_string(step) + "/jitter:" + std::to_string(jitter);
}

void RegisterSitedShapes() {
  for (const int spacing : {12, 16}) {
    for (const Sites sites : kSiteShapes) {
      for (const int step : {0, 10, 90}) {
        for (const int jitter : {0, 1}) {
          for (const bool alike : {true, false}) {
            const std::string name =
                SitedName("BM_VerifySited", spacing, sites, step, jitter) + Quality(alike);
            benchmark::RegisterBenchmark(name.c_str(), BM_VerifySited, spacing, sites, step, jitter,
                                         alike)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.1);
          }
        }
      }
    }
  }
  for (const int spacing : {12, 16}) {
    for (const Sites sites : kSiteShapes) {
      for (const auto& [step, jitter] : {std::pair{10, 0}, std::pair{10, 1}, std::pair{90, 1}}) {
        const std::string name = SitedName("BM_IdentifySited", spacing, sites, step, jitter);
        benchmark::RegisterBenchmark(name.c_str(), BM_IdentifySited, spacing, sites, step, jitter)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
      }
    }
  }
}

// The yardsticks first: benchmarks run in the order they are registered.
void RegisterAll() {
  benchmark::RegisterBenchmark("BM_VerifyGenuine250", BM_VerifyGenuine250)
      ->Unit(benchmark::kMillisecond);
  for (const int corners : {2, 3, 4, 5, 6, 7, 8}) {
    for (const int minutiae : {200, 250}) {
      for (const int radius : {20, 40}) {
        for (const bool alike : {true, false}) {
          const std::string name = "BM_VerifyStacked/corners:" + std::to_string(corners) +
                                   "/minutiae:" + std::to_string(minutiae) +
                                   "/radius:" + std::to_string(radius) +
                                   (alike ? "/alike" : "/unlike");
          benchmark::RegisterBenchmark(name.c_str(), BM_VerifyStacked, corners, minutiae, radius,
                                       alike)
              ->Unit(benchmark::kMillisecond)
              ->MinTime(0.1);
        }
      }
    }
  }
  benchmark::RegisterBenchmark("BM_IdentifyReal", BM_IdentifyReal)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
  for (const int corners : {2, 3, 4, 6, 8}) {
    for (const int radius : {20, 40}) {
      const std::string name = "BM_IdentifyStacked/corners:" + std::to_string(corners) +
                               "/minutiae:250/radius:" + std::to_string(radius);
      benchmark::RegisterBenchmark(name.c_str(), BM_IdentifyStacked, corners, 250, radius)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  RegisterRegularShapes();
  RegisterSitedShapes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
