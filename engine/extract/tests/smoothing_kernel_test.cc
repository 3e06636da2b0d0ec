#include "engine/extract/smoothing_kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

namespace engine {
namespace {

using TapMap = std::map<std::pair<int, int>, int>;  // (dy, dx) -> weight

TapMap Taps(const SmoothingKernel& k) {
  TapMap m;
  for (int i = 0; i < k.count; ++i) m[{k.taps[i].dy, k.taps[i].dx}] = k.taps[i].weight;
  return m;
}

int Total(const SmoothingKernel& k) {
  int total = k.centre;
  for (int i = 0; i < k.count; ++i) total += 2 * k.taps[i].weight;
  return total;
}

std::pair<int, int> ListedSide(int dy, int dx) {
  if (dy > 0 || (dy == 0 && dx > 0)) return {-dy, -dx};
  return {dy, dx};
}

// The reference weights of the three pinned directions; the band rule must
// give them back within one percent of a sample's weight (the reference was
// computed with a coarser area estimate).
struct PinnedCase {
  int code;
  int centre;
  TapMap taps;
  const char* reason;
};

TEST(SmoothingKernel, BandRuleReproducesThePinnedDirections) {
  const TapMap diagonal = {{{-1, -1}, 9343}, {{-2, -2}, 9343}, {{-3, -3}, 9242}, {{-4, -4}, 3106},
                           {{-1, 0}, 2550},  {{0, -1}, 2550},  {{-1, -2}, 2550}, {{-2, -1}, 2550},
                           {{-2, -3}, 2550}, {{-3, -2}, 2550}, {{-3, -4}, 2550}, {{-4, -3}, 2550}};
  const PinnedCase cases[] = {
      {0,
       10201,
       {{{0, -1}, 10201}, {{0, -2}, 10201}, {{0, -3}, 10201}, {{0, -4}, 10201}, {{0, -5}, 10201}},
       "along x: eleven whole pixels"},
      {60,
       10201,
       {{{-1, 0}, 10201}, {{-2, 0}, 10201}, {{-3, 0}, 10201}, {{-4, 0}, 10201}, {{-5, 0}, 10201}},
       "along y: eleven whole pixels"},
      {30, 9343, diagonal, "45 degrees: diagonal pixels and their side neighbours"},
  };
  constexpr int kTolerance = 102;  // one percent of 10201
  for (const PinnedCase& c : cases) {
    SCOPED_TRACE(c.reason);
    const SmoothingKernel rule = KernelFromBandRule(c.code);
    const TapMap got = Taps(rule);
    ASSERT_EQ(got.size(), c.taps.size());
    for (const auto& [pos, weight] : c.taps) {
      ASSERT_TRUE(got.count(pos)) << pos.first << "," << pos.second;
      EXPECT_NEAR(got.at(pos), weight, kTolerance) << pos.first << "," << pos.second;
    }
    EXPECT_NEAR(rule.centre, c.centre, kTolerance);
    // The table itself holds the reference values exactly.
    EXPECT_EQ(Taps(SmoothingKernels()[c.code]), c.taps);
    EXPECT_EQ(SmoothingKernels()[c.code].centre, c.centre);
  }
}

TEST(SmoothingKernel, EveryKernelHasTheFixedTotalAndShape) {
  for (int code = 0; code < 120; ++code) {
    SCOPED_TRACE(code);
    const SmoothingKernel& k = SmoothingKernels()[code];
    EXPECT_EQ(Total(k), kKernelTotal);
    EXPECT_GE(k.count, 5);
    EXPECT_LE(k.count, 15);
    EXPECT_GE(k.centre, 9323);
    EXPECT_LE(k.centre, 10201);
    for (int i = 0; i < k.count; ++i) {
      const KernelTap& t = k.taps[i];
      EXPECT_TRUE(t.dy < 0 || (t.dy == 0 && t.dx < 0)) << "tap not on the listed side";
      EXPECT_LE(std::abs(t.dy), 6);
      EXPECT_LE(std::abs(t.dx), 6);
      EXPECT_GT(t.weight, 0);
    }
  }
}

TEST(SmoothingKernel, MirroredAndTransposedDirectionsAgree) {
  const auto& table = SmoothingKernels();
  for (int k = 1; k < 120; ++k) {
    SCOPED_TRACE(k);
    // k and 120 - k: mirrored about the vertical axis (dx -> -dx).
    TapMap mirrored;
    for (const auto& [pos, w] : Taps(table[120 - k]))
      mirrored[ListedSide(pos.first, -pos.second)] = w;
    EXPECT_EQ(Taps(table[k]), mirrored);
    EXPECT_EQ(table[k].centre, table[120 - k].centre);
    if (k <= 60) {
      // k and 60 - k: transposed (dx <-> dy).
      TapMap transposed;
      for (const auto& [pos, w] : Taps(table[60 - k]))
        transposed[ListedSide(pos.second, pos.first)] = w;
      EXPECT_EQ(Taps(table[k]), transposed);
    }
  }
}

TEST(SmoothingKernel, TableFollowsTheBandRuleAwayFromThePinnedCodes) {
  // Codes built by symmetry must match the rule evaluated directly, up to a
  // rounding step.
  for (int code : {7, 29, 31, 45, 59, 61, 75, 89, 91, 105, 119}) {
    SCOPED_TRACE(code);
    const TapMap table = Taps(SmoothingKernels()[code]);
    const TapMap rule = Taps(KernelFromBandRule(code));
    for (const auto& [pos, w] : rule) {
      if (w <= 2) continue;  // slivers may round away on one side only
      ASSERT_TRUE(table.count(pos)) << pos.first << "," << pos.second;
      EXPECT_NEAR(table.at(pos), w, 2);
    }
  }
}

// The table is computed at start-up in double arithmetic. A different maths
// library or compiler could move a weight by one unit without any other test
// noticing, and the smoothed images would drift: the whole table is pinned
// by a hash of every field.
TEST(SmoothingKernel, GeneratedTableIsPinned) {
  uint64_t hash = 1469598103934665603u;  // FNV-1a, 64 bits
  auto mix = [&hash](int64_t value) {
    for (int byte = 0; byte < 8; ++byte) {
      hash ^= static_cast<uint64_t>(value >> (8 * byte)) & 0xFF;
      hash *= 1099511628211u;
    }
  };
  for (const SmoothingKernel& k : SmoothingKernels()) {
    mix(k.centre);
    mix(k.count);
    for (int i = 0; i < k.count; ++i) {
      mix(k.taps[i].dy);
      mix(k.taps[i].dx);
      mix(k.taps[i].weight);
    }
  }
  EXPECT_EQ(hash, 0x8fe0423a33e92ec9u) << std::hex << "table hash 0x" << hash;
  for (const SmoothingKernel& k : SmoothingKernels()) EXPECT_EQ(Total(k), kKernelTotal);
}

}  // namespace
}  // namespace engine
