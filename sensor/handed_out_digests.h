// HandedOutDigests: the SHA-256 digests of the last images handed out as
// captures, newest first, with an index beside them for lookup. A digest
// stands for its image byte for byte (a collision is out of reach), so the
// memory is a few dozen bytes per image whatever its size, and it never
// grows past its capacity: the digest offered the longest ago gives way to
// the newest. A digest found again counts as offered now: a hung scanner
// offering its last print over and over keeps it remembered, however many
// captures the other scanners hand out meanwhile.
//
// Thread-safety: none; the owner locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <optional>
#include <span>
#include <unordered_map>

namespace sensor {

using ImageDigest = std::array<uint8_t, 32>;

// SHA-256 of `image`; nullopt when the digest could not be made.
std::optional<ImageDigest> DigestOf(std::span<const uint8_t> image);

class HandedOutDigests {
 public:
  // Remembers the last `capacity` digests (at least one).
  explicit HandedOutDigests(size_t capacity);

  // Whether `digest` is remembered; when it is, it becomes the newest.
  [[nodiscard]] bool Refresh(const ImageDigest& digest);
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

  size_t capacity_;
  std::list<ImageDigest> order_;  // the newest first
  std::unordered_map<ImageDigest, std::list<ImageDigest>::iterator, Hash> index_;
};

}  // namespace sensor
