/*
 * Hashes images through OpenSSL and keeps a recency list and a hash index in step: each index
 * entry holds the iterator of its digest's list node.
 */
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

HandedOutDigests::HandedOutDigests(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {
  index_.reserve(capacity_);
}

bool HandedOutDigests::Refresh(const ImageDigest& digest) {
  const auto found = index_.find(digest);
  if (found == index_.end()) return false;
  // Splicing relinks the node without copying it, so the iterator stored in index_ stays valid.
  order_.splice(order_.begin(), order_, found->second);
  return true;
}

void HandedOutDigests::Add(const ImageDigest& digest) {
  if (Refresh(digest)) return;
  if (order_.size() == capacity_) {
    // The index entry goes first, because its key is read from the node that pop_back destroys.
    index_.erase(order_.back());
    order_.pop_back();
  }
  order_.push_front(digest);
  index_.emplace(digest, order_.begin());
}

void HandedOutDigests::Clear() {
  index_.clear();
  order_.clear();
}

}  // namespace sensor
