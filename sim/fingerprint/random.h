// Random: the generator's own seeded pseudo-random source.
//
// Synthetic prints must come out bit for bit the same for the same seed on
// every machine and library version, so the generator never uses the standard
// distributions (their algorithms are unspecified). This is xoshiro256** seeded
// through splitmix64, with uniform and Gaussian draws built on top.
// Not thread-safe: give each thread its own instance.
#pragma once

#include <array>
#include <cstdint>

namespace sim::fingerprint {

class Random {
 public:
  explicit Random(uint64_t seed);

  // Derives an independent seed from a parent seed and a stream index, so
  // finger 3 impression 5 does not depend on how many draws finger 2 made.
  static uint64_t DeriveSeed(uint64_t seed, uint64_t stream);

  uint64_t NextU64();
  // Uniform in [0, 1).
  double Uniform();
  // Uniform in [lo, hi).
  double Uniform(double lo, double hi);
  // Uniform integer in [0, n); n must be > 0.
  uint32_t Below(uint32_t n);
  // Standard normal (Box-Muller).
  double Gaussian();

 private:
  std::array<uint64_t, 4> state_{};
};

}  // namespace sim::fingerprint
