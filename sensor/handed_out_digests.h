// HandedOutDigests: the SHA-256 digests of the last images handed out as
// captures, in a ring of fixed size with a set beside it for lookup. A
// digest stands for its image byte for byte (a collision is out of reach),
// so the memory is a few dozen bytes per image whatever its size, and it
// never grows past its capacity: the oldest digest gives way to the newest.
//
// Thread-safety: none; the owner locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

namespace sensor {

using ImageDigest = std::array<uint8_t, 32>;

// SHA-256 of `image`; nullopt when the digest could not be made.
std::optional<ImageDigest> DigestOf(std::span<const uint8_t> image);

class HandedOutDigests {
 public:
  // Remembers the last `capacity` digests (at least one).
  explicit HandedOutDigests(size_t capacity);

  [[nodiscard]] bool Contains(const ImageDigest& digest) const;
  // Remembers `digest` as the newest; the oldest is forgotten when full.
  void Add(const ImageDigest& digest);
  void Clear();

 private:
  struct Hash {
    size_t operator()(const ImageDigest& d) const {
      size_t h = 0;  // the digest is uniform already: any of its words will do
      std::memcpy(&h, d.data(), sizeof h);
      return h;
    }
  };

  std::vector<ImageDigest> ring_;  // capacity entries, the oldest at next_ once full
  size_t next_ = 0;
  size_t count_ = 0;
  std::unordered_set<ImageDigest, Hash> present_;
};

}  // namespace sensor
