// Pinned results of the matching core and of the identification policy on
// fixed synthetic fingers. The values come from the first, plain version of
// the matcher; faster versions must reproduce every one of them exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "engine/match/match_policy.h"
#include "engine/match/minutia_matcher.h"
#include "engine/match/qvm_api.h"
#include "engine/match/testing/synthetic_fingers.h"

namespace engine {
namespace {

using testing::ImpressionParams;
using testing::MakeFinger;
using testing::MakeImpression;
using testing::MakeStrangerImpression;
using testing::TypicalImpression;

enum class Kind { kGenuine, kHeavy, kImpostor, kTurned, kPoor };

struct PairRecipe {
  uint32_t seed;
  int minutiae;
  Kind kind;
};

struct PairSets {
  MinutiaSet probe, gallery;
};

PairSets MakePair(const PairRecipe& recipe) {
  std::mt19937 rng(recipe.seed);
  const testing::SyntheticFinger finger = MakeFinger(&rng, recipe.minutiae);
  PairSets p;
  p.probe = MakeImpression(finger, ImpressionParams{}, &rng);
  switch (recipe.kind) {
    case Kind::kGenuine:
      p.gallery = MakeImpression(finger, TypicalImpression(&rng), &rng);
      break;
    case Kind::kHeavy:
      p.gallery = MakeImpression(finger, ImpressionParams{-14, 30, -25, 3, 10, 0.35, 10}, &rng);
      break;
    case Kind::kImpostor:
      p.gallery = MakeStrangerImpression(&rng, recipe.minutiae);
      break;
    case Kind::kPoor:
      p.gallery = MakeImpression(finger, ImpressionParams{30, -40, 20, 4, 14, 0.5, 15}, &rng);
      break;
    case Kind::kTurned:
      p.gallery = MakeImpression(finger, ImpressionParams{180, 500, 560, 1, 4, 0.1, 2}, &rng);
      break;
  }
  return p;
}

// FNV-1a over a run of values.
class Fnv {
 public:
  void Mix(int64_t v) {
    hash_ ^= static_cast<uint64_t>(v);
    hash_ *= 1099511628211ull;
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 1469598103934665603ull;
};

// Every field of a result folded into one number, so a changed pairing or
// alignment shows even when the score happens to stay.
uint64_t Digest(const MatchResult& r) {
  Fnv h;
  for (int v : {r.score, r.rotation, r.shiftX, r.shiftY, r.seedA, r.seedB, r.overlap}) h.Mix(v);
  for (int v : r.pairing) h.Mix(v);
  return h.value();
}

// The seed list the voting stage left in the workspace.
uint64_t SeedDigest(const MatchWorkspace& w) {
  Fnv h;
  for (int p = 0; p < w.probe.count; ++p) {
    h.Mix(w.seeds[p].probe);
    h.Mix(w.seeds[p].gallery);
    h.Mix(w.seeds[p].vote);
  }
  return h.value();
}

constexpr MatchLimits kQuick{20, 7, 1, 125000, 70};
constexpr MatchLimits kTight{15, 4, 1, 125000, 70};

struct CoreCase {
  PairRecipe pair;
  int full, standard, quick, tight;  // scores of the four entry points
  uint64_t fullDigest, standardDigest, seedDigest;
};

// Genuine pairs from 18 to 130 minutiae (the larger ones exercise the pair
// list trimming), harder impressions whose scores fall in the range the
// refinement handles, a print turned by half a circle (never paired), and
// impostors, whose seeds and alignments are pinned even where they score 0.
// clang-format off
const CoreCase kCoreCases[] = {
    // pair                       full  std   quick tight
    {{1, 18, Kind::kGenuine},     6867, 3662, 6867, 6867,
     0x25151f9ee6eeca3eull, 0xad6d2ed0d669e2fcull, 0xfe1d814948b2f070ull},
    {{2, 25, Kind::kGenuine},     9555, 5266, 9555, 9555,
     0x1fc608ee4e466d25ull, 0x50ebb4886dfb229bull, 0x10dba1ce49fcc361ull},
    {{3, 30, Kind::kGenuine},     8817, 4408, 9169, 9169,
     0xd6bd2d0730ab338aull, 0xe5afcca8b3fec04dull, 0x1b8bd61ff841adbcull},
    {{4, 40, Kind::kGenuine},     9102, 4550, 1972, 5679,
     0xf3fa56b7593830baull, 0x788c651435d5b8c2ull, 0xec51d3eaf6d8a7e1ull},
    {{5, 50, Kind::kGenuine},     9468, 4974, 9999, 9468,
     0x59bb45a17c2c4a4aull, 0x5bb8ae93d5691c1dull, 0xa267bc89bc985f27ull},
    {{6, 60, Kind::kGenuine},     5265, 3772, 7182, 7182,
     0x661438acd1daf6dull, 0xdda06bae13694b3aull, 0x2ac3c7cd01f27925ull},
    {{7, 80, Kind::kGenuine},     9999, 5194, 9842, 9999,
     0x3f3628a1d803dbdfull, 0x7f0f7eae555e74bcull, 0x45c9e2f2e4bf04f7ull},
    {{8, 110, Kind::kGenuine},    9250, 4882, 9999, 9999,
     0x5dce04d423750daaull, 0xda6586a398fab513ull, 0x1d067e5f876eebd5ull},
    {{9, 35, Kind::kHeavy},       6487, 3600, 6487, 6323,
     0x2a8c7844452908d3ull, 0x32a082b4ed58e69full, 0xaa5c83c1f906639eull},
    {{10, 45, Kind::kHeavy},      1282, 2620, 4486, 4486,
     0xa8e03611e082a5adull, 0x4131ff772176dea3ull, 0xf22714649be481b4ull},
    {{11, 70, Kind::kHeavy},      6420, 3212, 6103, 6103,
     0x763e07512287a78bull, 0x8af3f3c996bbbe23ull, 0x1aa69ddbcdf7d1a8ull},
    {{12, 40, Kind::kTurned},     2,    2,    0,    0,   
     0x2e41c6520cb4f30bull, 0x1b61a481dd5b777full, 0x894cdaa3bb396acfull},
    {{13, 18, Kind::kImpostor},   0,    0,    0,    0,   
     0x34b9266d07a19d69ull, 0x34b9266d07a19d69ull, 0x7e96cac5cd731308ull},
    {{14, 30, Kind::kImpostor},   0,    0,    0,    0,   
     0x34b9266d07a19d69ull, 0x34b9266d07a19d69ull, 0x78f13662884d101dull},
    {{15, 40, Kind::kImpostor},   3,    4,    1,    0,   
     0x996a37e1807358c7ull, 0x6775502b2d6d19e7ull, 0x450f9fed8838626full},
    {{16, 50, Kind::kImpostor},   0,    2,    0,    0,   
     0x34b9266d07a19d69ull, 0xa3b1c9bfa2aaafb1ull, 0xe88d5caa0547723aull},
    {{17, 60, Kind::kImpostor},   0,    0,    0,    0,   
     0x3cdc191d7a4974a6ull, 0x4fd162cc88f5c12eull, 0xa4463a3b9b9494e6ull},
    {{18, 80, Kind::kImpostor},   0,    0,    0,    0,   
     0x8cd6b55dc3ca81e2ull, 0x34b9266d07a19d69ull, 0xea7151572f468457ull},
    {{19, 110, Kind::kImpostor},  0,    0,    0,    0,   
     0x951882d97b45902bull, 0x27895607849da5f3ull, 0x635e2f12e821992eull},
    {{20, 45, Kind::kImpostor},   0,    0,    0,    0,   
     0x34b9266d07a19d69ull, 0x34b9266d07a19d69ull, 0x3f3ee4a9281adfbull},
    {{21, 30, Kind::kPoor},       1528, 758,  1528, 1528,
     0x3aab87484215b67dull, 0xf607d6803c8417b9ull, 0xebadd4c331033fe8ull},
    {{22, 40, Kind::kPoor},       482,  298,  482,  406, 
     0xf323f0ade1aa4317ull, 0xbe231b57fd7cbf2ull, 0x1cbf311745dd4f93ull},
    {{23, 50, Kind::kPoor},       1672, 826,  1672, 1979,
     0x2d4e25440705d842ull, 0xf3ebc0f7af68551cull, 0x660b011723f73ba9ull},
    {{24, 60, Kind::kPoor},       1141, 1434, 1141, 1224,
     0x3e20f3ab09758a6cull, 0xfb59702a1c688a8full, 0xf6f61b2482e09491ull},
    {{25, 90, Kind::kPoor},       2138, 1158, 1260, 2196,
     0xcdcc5623ccd1276full, 0xc076bf6486cf9698ull, 0xe4a712da187d3917ull},
    {{26, 130, Kind::kPoor},      2966, 1360, 2964, 2799,
     0xaa2198b0f23d1809ull, 0x900b44f115510ec8ull, 0x449b634e0e83b974ull},
    {{27, 130, Kind::kGenuine},   9999, 5340, 9999, 9999,
     0xbb1cbc6e05c7e643ull, 0xf28bded91131f2d1ull, 0x9e41cedbf67008fcull},
    {{28, 130, Kind::kImpostor},  2,    6,    4,    0,   
     0x65e3e550147953f1ull, 0xc1c284a7b5f97889ull, 0xaf7e47517c65eea7ull},
};
// clang-format on

TEST(MatchGoldenTest, CoreResultsStayAsPinned) {
  MatcherSettings settings;
  MatchWorkspace w;
  CreateMatchWorkspace(250, 64, 64, 250, 64, 64, settings, &w);
  for (const CoreCase& c : kCoreCases) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.pair.seed);
    const PairSets p = MakePair(c.pair);
    MatchResult r;
    EXPECT_EQ(MatchMinutiaSets(p.probe, p.gallery, &w, settings, &r, true), c.full);
    EXPECT_EQ(Digest(r), c.fullDigest);
    EXPECT_EQ(SeedDigest(w), c.seedDigest);
    EXPECT_EQ(MatchStdMinutiaSets(p.probe, p.gallery, &w, settings, &r, true), c.standard);
    EXPECT_EQ(Digest(r), c.standardDigest);
    EXPECT_EQ(MatchMinutiaSetsPrematched(p.probe, p.gallery, &w, settings, &r, true, kQuick),
              c.quick);
    EXPECT_EQ(MatchMinutiaSetsPrematched(p.probe, p.gallery, &w, settings, &r, true, kTight),
              c.tight);
  }
}

// Identification's second stage votes over every pair of both sets, with no
// trimming of the pair lists, so pairs of 60 to 130 minutiae (a full-size
// compact template holds about 110) make its voting and search walk more
// than any verification does. Their results are those of the matcher
// without work bounds: the bounds must leave such pairs whole.
constexpr MatchLimits kUntrimmed{20, 7, 0, 0, 0};

struct UntrimmedCase {
  uint32_t seed;  // of the kCoreCases pair
  int score;
  uint64_t digest, seedDigest;
};

// clang-format off
const UntrimmedCase kUntrimmedCases[] = {
    // seed score  result digest           seed list digest
    {6,   9999, 0x2fb9c0ce843fa68dull, 0x34bc3cf8f9ba65dull},
    {7,   9999, 0x5a25cd25f1726eccull, 0x8f324d0d622c16e7ull},
    {8,   2770, 0x4c68193fe54029efull, 0xff6cf847016da539ull},
    {11,  6420, 0xbb9e671924d38968ull, 0x82ad93f39464e962ull},
    {18,  0,    0x8dfbc96f8d7783b3ull, 0xc85fad23024697f6ull},
    {19,  1,    0xa7b71dc6ee0607fdull, 0xa47aed4da923f4c8ull},
    {25,  1897, 0xb680c2d3fb00dba6ull, 0x87b6761f70f03b43ull},
    {26,  2977, 0xb8df4bbadf98ecf8ull, 0x82ef511320bd802bull},
    {27,  9999, 0x18a28dd1736bd32eull, 0xefb8bb511bdb2260ull},
    {28,  1,    0xb9c3e6674dc63164ull, 0x40ce72af30517686ull},
};
// clang-format on

TEST(MatchGoldenTest, UntrimmedStageResultsStayAsPinned) {
  MatcherSettings settings;
  MatchWorkspace w;
  CreateMatchWorkspace(250, 64, 64, 250, 64, 64, settings, &w);
  for (const UntrimmedCase& c : kUntrimmedCases) {
    const auto recipe = std::find_if(std::begin(kCoreCases), std::end(kCoreCases),
                                     [&](const CoreCase& k) { return k.pair.seed == c.seed; });
    ASSERT_NE(recipe, std::end(kCoreCases));
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed);
    const PairSets p = MakePair(recipe->pair);
    MatchResult r;
    EXPECT_EQ(MatchMinutiaSetsPrematched(p.probe, p.gallery, &w, settings, &r, true, kUntrimmed),
              c.score);
    EXPECT_EQ(Digest(r), c.digest);
    EXPECT_EQ(SeedDigest(w), c.seedDigest);
  }
}

// One probe against 40 gallery sets (every fifth a mate) through the
// two-stage policy, reusing the probe tables the way an identification
// does, in the four combinations of format and mode.
TEST(MatchGoldenTest, TwoStageScoresOverAGalleryStayAsPinned) {
  const std::vector<int> expected[4] = {
      {0, 0, 0, 8924, 0, 0, 0, 0, 8612, 0, 0, 0, 0, 8181, 0, 0, 0, 0, 8438, 0,
       0, 0, 0, 8041, 0, 0, 0, 0, 7557, 0, 0, 0, 0, 8711, 0, 0, 0, 0, 8049, 0},
      {0, 7, 0, 8924, 0, 0,  0, 0, 8612, 0, 0,  0, 0, 8181, 0,  0, 0, 0, 8438, 0,
       0, 0, 0, 8041, 0, 19, 0, 0, 7557, 0, 25, 0, 0, 8711, 14, 0, 0, 3, 8049, 0},
      {0, 0, 0, 4266, 0, 0, 0, 0, 4956, 0, 0, 0, 0, 4748, 0, 0, 0, 0, 4090, 0,
       0, 0, 0, 5046, 0, 0, 0, 0, 3778, 0, 0, 0, 0, 5182, 0, 0, 0, 0, 4412, 0},
      {0, 6, 0, 4266, 0, 0,  0, 0, 4956, 0, 0,  0, 0, 4748, 0,  0, 0, 0, 4090, 0,
       0, 0, 0, 5046, 0, 16, 0, 0, 3778, 4, 14, 0, 0, 5182, 10, 0, 0, 2, 4412, 0},
  };
  std::mt19937 rng(100);
  const testing::SyntheticFinger finger = MakeFinger(&rng, 40);
  const MinutiaSet probe = MakeImpression(finger, ImpressionParams{}, &rng);
  std::vector<MinutiaSet> gallery;
  for (int i = 0; i < 40; ++i) {
    gallery.push_back(i % 5 == 3 ? MakeImpression(finger, TypicalImpression(&rng), &rng)
                                 : MakeStrangerImpression(&rng, 20 + i * 3 % 60));
  }
  MatcherSettings settings;
  for (int mode = 0; mode < 4; ++mode) {
    const bool fast = mode % 2 == 1, standard = mode >= 2;
    SCOPED_TRACE(::testing::Message()
                 << (standard ? "standard" : "compact") << (fast ? " fast" : " normal"));
    MatchWorkspace w;
    CreateMatchWorkspace(250, 64, 64, 250, 64, 64, settings, &w);
    MinutiaSet probe_subset, gallery_subset;
    bool stale = true;
    const TwoStageSlot slot{&w, &probe_subset, &gallery_subset, &stale};
    std::vector<int> scores;
    for (const MinutiaSet& g : gallery) {
      scores.push_back(standard ? MatchStdTwoStage(probe, g, settings, fast, slot)
                                : MatchTwoStage(probe, g, settings, fast, slot));
    }
    EXPECT_EQ(scores, expected[mode]);
  }
}

// Verification through the matcher API, which also reads the templates and
// cleans both sets: genuine and impostor pairs, and extra look-alike
// minutiae placed midway between two others (the clean-up removes such
// triples).
TEST(MatchGoldenTest, VerifyScoresStayAsPinned) {
  std::vector<int> scores;
  void* matcher = nullptr;
  ASSERT_EQ(QVM_Create(&matcher), 0);
  for (uint32_t seed = 40; seed < 52; ++seed) {
    std::mt19937 rng(seed);
    const testing::SyntheticFinger finger = MakeFinger(&rng, 25 + 3 * (seed % 8));
    MinutiaSet probe = MakeImpression(finger, ImpressionParams{}, &rng);
    const MinutiaSet mate = MakeImpression(finger, TypicalImpression(&rng), &rng);
    const MinutiaSet stranger = MakeStrangerImpression(&rng, 35);
    // A look-alike triple: copies of minutia 0 shifted by +-(6, 3).
    for (const int side : {-1, 1}) {
      const int n = probe.count++;
      probe.x[n] = static_cast<int16_t>(probe.x[0] + 6 * side);
      probe.y[n] = static_cast<int16_t>(probe.y[0] + 3 * side);
      probe.angle[n] = static_cast<int16_t>(probe.angle[0]);
      probe.type[n] = probe.type[0];
      probe.quality[n] = probe.quality[0];
    }
    const auto probe_bytes = testing::ToCompactTemplate(probe, 100);
    for (const MinutiaSet* other : {&mate, &stranger}) {
      const auto bytes = testing::ToCompactTemplate(*other, 100);
      float score = -1;
      int verified = -1;
      EXPECT_EQ(QVM_VerifyEx(matcher, probe_bytes.data(), static_cast<int>(probe_bytes.size()),
                             bytes.data(), static_cast<int>(bytes.size()), &score, &verified),
                0);
      scores.push_back(static_cast<int>(score * 10000.0f + 0.5f));
    }
  }
  QVM_Delete(matcher);
  const std::vector<int> expected = {7122, 0, 8139, 0, 7511, 0, 7820, 0, 9418, 0, 4737, 0,
                                     2264, 0, 7520, 0, 6552, 0, 9555, 0, 9538, 0, 9076, 0};
  EXPECT_EQ(scores, expected);
}

}  // namespace
}  // namespace engine
