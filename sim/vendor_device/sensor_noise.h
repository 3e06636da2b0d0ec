// SensorNoise: the pixel noise of a sensor, as the virtual scanners add it to
// what they paint. A live sensor never reads the same frame of a finger
// twice, so a host may take a repeated frame for a hung sensor: the virtual
// scanners must not repeat one either.
//
// Each value is approximately standard normal, different for every frame
// number and pixel and the same for the same seed, frame number and pixel,
// so a failing run replays; two live scanners of one model and seed paint
// noise of their own (their slots, live_noise_slot.h). NoiseHash and the two
// StandardNormalOf are the pieces it draws with, for a scene's other painted
// randomness (a skin's texture, a frame's brightness jitter). Inline: scenes
// call them per pixel.
//
// Thread-safety: immutable after construction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::vendor_device {

// SplitMix64's step: a well-mixed 64-bit hash of `x`.
inline uint64_t NoiseHash(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Approximately standard normal from one hash: the sum of four 16-bit
// uniforms (mean 131070, standard deviation 65536 / sqrt(3)).
inline double StandardNormalOf(uint64_t h) {
  const double sum =
      static_cast<double>((h & 0xFFFF) + ((h >> 16) & 0xFFFF) + ((h >> 32) & 0xFFFF) + (h >> 48));
  return (sum - 131070.0) / 37837.6;
}

// The same in single precision, as the frame-pair scenes paint (their frames
// are pinned by exact-pair tests, so the arithmetic stays theirs).
inline float StandardNormalOfFloat(uint64_t h) {
  const uint32_t sum =
      static_cast<uint32_t>((h & 0xFFFF) + ((h >> 16) & 0xFFFF) + ((h >> 32) & 0xFFFF) + (h >> 48));
  return (static_cast<float>(sum) - 131070.0f) * (1.0f / 37837.6f);
}

// The seed a scanner in live slot `slot` paints its noise from
// (LiveNoiseSlot): slot 0 keeps the seed itself, so a scanner alone paints
// the frames its seed always painted; every other slot gets a seed of its
// own.
inline uint64_t SlotNoiseSeed(uint64_t seed, uint64_t slot) {
  return slot == 0 ? seed : NoiseHash(seed ^ NoiseHash(0x510750000ull + slot));
}

class SensorNoise {
 public:
  // `slot`: the scanner's live slot among those of its model and seed.
  SensorNoise(uint64_t seed, uint64_t frame_number, uint64_t slot = 0)
      : frame_seed_(NoiseHash(SlotNoiseSeed(seed, slot) ^ NoiseHash(frame_number))) {}

  // Approximately standard normal; scale it by the sensor's deviation.
  double At(size_t pixel) const { return StandardNormalOf(NoiseHash(frame_seed_ + pixel)); }
  float AtFloat(size_t pixel) const {
    return StandardNormalOfFloat(NoiseHash(frame_seed_ + pixel));
  }
  // The frame's own hash, for what is drawn once a frame.
  uint64_t frame_seed() const { return frame_seed_; }

 private:
  uint64_t frame_seed_;
};

}  // namespace sim::vendor_device
