#include "sensor/handed_out_digests.h"

#include <openssl/evp.h>

#include <algorithm>

namespace sensor {

std::optional<ImageDigest> DigestOf(std::span<const uint8_t> image) {
  ImageDigest digest{};
  unsigned int length = 0;
  if (EVP_Digest(image.data(), image.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

HandedOutDigests::HandedOutDigests(size_t capacity) : ring_(std::max<size_t>(capacity, 1)) {
  present_.reserve(ring_.size());
}

bool HandedOutDigests::Contains(const ImageDigest& digest) const {
  return present_.contains(digest);
}

void HandedOutDigests::Add(const ImageDigest& digest) {
  if (present_.contains(digest)) return;
  if (count_ == ring_.size()) {
    present_.erase(ring_[next_]);
  } else {
    ++count_;
  }
  ring_[next_] = digest;
  present_.insert(digest);
  next_ = (next_ + 1) % ring_.size();
}

void HandedOutDigests::Clear() {
  present_.clear();
  next_ = 0;
  count_ = 0;
}

}  // namespace sensor
