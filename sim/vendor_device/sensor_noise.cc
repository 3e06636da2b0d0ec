#include "sim/vendor_device/sensor_noise.h"

namespace sim::vendor_device {
namespace {

uint64_t SplitMix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Approximately standard normal from one hash: the sum of four 16-bit
// uniforms (mean 131070, standard deviation 65536 / sqrt(3)).
double GaussianOf(uint64_t h) {
  const double sum =
      static_cast<double>((h & 0xFFFF) + ((h >> 16) & 0xFFFF) + ((h >> 32) & 0xFFFF) + (h >> 48));
  return (sum - 131070.0) / 37837.6;
}

}  // namespace

SensorNoise::SensorNoise(uint64_t seed, uint64_t frame_number)
    : frame_seed_(SplitMix64(seed ^ SplitMix64(frame_number))) {}

double SensorNoise::At(size_t pixel) const { return GaussianOf(SplitMix64(frame_seed_ + pixel)); }

}  // namespace sim::vendor_device
