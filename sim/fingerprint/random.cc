/*
 * Expands one 64-bit seed into four state words and derives all other draws from NextU64. A
 * uniform or integer draw advances the state once and a Gaussian twice, so adding, removing or
 * reordering draws changes what later callers get.
 */
#include "sim/fingerprint/random.h"

#include <cmath>
#include <numbers>

namespace sim::fingerprint {
namespace {

uint64_t SplitMix64(uint64_t& x) {
  x += 0x9E3779B97F4A7C15ull;
  uint64_t z = x;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t RotateLeft(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

Random::Random(uint64_t seed) {
  // SplitMix64 advances seed through its reference, so the four words differ and cannot all be
  // zero, a state the generator would never leave.
  for (auto& word : state_) word = SplitMix64(seed);
}

uint64_t Random::DeriveSeed(uint64_t seed, uint64_t stream) {
  uint64_t x = seed ^ (stream * 0xD1B54A32D192ED03ull);
  SplitMix64(x);
  return SplitMix64(x);
}

uint64_t Random::NextU64() {
  const uint64_t result = RotateLeft(state_[1] * 5, 7) * 9;
  const uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = RotateLeft(state_[3], 45);
  return result;
}

double Random::Uniform() {
  // 53 random bits fill a double's mantissa exactly.
  return static_cast<double>(NextU64() >> 11) * 0x1.0p-53;
}

double Random::Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

// Scales the top 32 bits to the range: for n = 6, top bits of 0x80000000 give 3.
uint32_t Random::Below(uint32_t n) {
  // Multiply-shift keeps the bias below 2^-32, far under anything visible.
  return static_cast<uint32_t>(((NextU64() >> 32) * n) >> 32);
}

double Random::Gaussian() {
  const double u1 = 1.0 - Uniform();  // (0, 1], so the log is finite
  const double u2 = Uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

}  // namespace sim::fingerprint
