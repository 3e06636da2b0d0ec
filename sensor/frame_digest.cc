#include "sensor/frame_digest.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace sensor {

uint64_t FrameDigest(std::span<const uint8_t> pixels) {
  // Four lanes of 64-bit words, each multiplied in with an odd constant (a
  // change in one word always changes its lane), then mixed together with
  // splitmix64's finaliser: fast enough to run on every frame of a stream.
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
  const auto finish = [](uint64_t h) {
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 31);
  };
  std::array<uint64_t, 4> lane = {pixels.size(), 1, 2, 3};
  size_t at = 0;
  for (; at + 32 <= pixels.size(); at += 32) {
    for (size_t k = 0; k < 4; ++k) {
      uint64_t word = 0;
      std::memcpy(&word, pixels.data() + at + 8 * k, 8);
      lane[k] = (std::rotl(lane[k], 29) ^ word) * kOdd;
    }
  }
  uint64_t tail[4] = {};
  if (at < pixels.size()) std::memcpy(tail, pixels.data() + at, pixels.size() - at);
  uint64_t h = 0;
  for (size_t k = 0; k < 4; ++k) h = finish(h ^ finish((std::rotl(lane[k], 29) ^ tail[k]) * kOdd));
  return h;
}

}  // namespace sensor
