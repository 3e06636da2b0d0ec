/*
 * Checks Random for repeatable sequences, fixed output values, ranges and rough uniformity. Each
 * test seeds its own generators with constants, so the statistical checks see the same draws on
 * every run.
 */
#include "sim/fingerprint/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace sim::fingerprint {
namespace {

TEST(RandomTest, SameSeedSameSequenceOtherSeedOtherSequence) {
  Random a(42);
  Random b(42);
  Random c(43);
  int equal_to_other = 0;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t va = a.NextU64();
    ASSERT_EQ(va, b.NextU64()) << "draw " << i;
    // Both generators advance on every pass, so draws at equal positions are compared.
    equal_to_other += va == c.NextU64();
  }
  EXPECT_EQ(equal_to_other, 0);
}

// Pinned outputs: a change here changes every generated set, which users of
// stored sets and recorded results would notice. Update only on purpose.
TEST(RandomTest, OutputIsPinned) {
  Random random(1);
  EXPECT_EQ(random.NextU64(), 0xb3f2af6d0fc710c5ull);
  EXPECT_EQ(random.NextU64(), 0x853b559647364ceaull);
  EXPECT_EQ(Random::DeriveSeed(7, 3), 0xa503ef88e857d4c3ull);
  std::set<uint64_t> derived;
  for (uint64_t stream = 0; stream < 100; ++stream) derived.insert(Random::DeriveSeed(7, stream));
  EXPECT_EQ(derived.size(), 100u) << "streams must not collide";
}

TEST(RandomTest, DrawsStayInTheirRangesAndLookUniform) {
  Random random(9);
  constexpr int kDraws = 20000;
  std::vector<int> buckets(10, 0);
  double gauss_sum = 0;
  double gauss_square = 0;
  for (int i = 0; i < kDraws; ++i) {
    const double u = random.Uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    const double r = random.Uniform(-3.0, 5.0);
    ASSERT_GE(r, -3.0);
    ASSERT_LT(r, 5.0);
    const uint32_t k = random.Below(10);
    ASSERT_LT(k, 10u);
    ++buckets[k];
    const double g = random.Gaussian();
    ASSERT_TRUE(std::isfinite(g));
    gauss_sum += g;
    gauss_square += g * g;
  }
  // Each bucket expects 2000 draws and may miss by 400; chance alone spreads a count by about 42,
  // the root of 20000 * 0.1 * 0.9.
  for (int count : buckets) EXPECT_NEAR(count, kDraws / 10, kDraws / 50);
  // The mean of 20000 unit normal draws strays by about 0.007, well inside 0.05.
  EXPECT_NEAR(gauss_sum / kDraws, 0.0, 0.05);
  EXPECT_NEAR(gauss_square / kDraws, 1.0, 0.05);
}

}  // namespace
}  // namespace sim::fingerprint
