/*
 * Builds the starting network from built-in text, then swaps in networks decrypted from model
 * files. File reading and parsing finish before the mutex is taken, so other callers wait only for
 * short pointer, path or flag updates. Snapshot hands out shared ownership, which keeps a replaced
 * network alive until its last holder lets go.
 */
#include "sensor/frame_pair/network_model_slot.h"

#include <cstring>
#include <utility>
#include <vector>

#include "sensor/frame_pair/read_whole_file.h"
#include "sensor/liveness_net/built_in_models.h"

namespace sensor::frame_pair {

NetworkModelSlot::NetworkModelSlot(const char* network_code, size_t max_path,
                                   RefusedModelFile refused, bool empties_short_buffer)
    : max_path_(max_path), refused_(refused), empties_short_buffer_(empties_short_buffer) {
  auto model = std::make_shared<liveness_net::NetworkModel>();
  (void)liveness_net::LoadNetworkModelFromText(liveness_net::BuiltInModelText(network_code),
                                               model.get());
  model_ = std::move(model);
}

int NetworkModelSlot::Load(const char* path) {
  if (path == nullptr) return 0;
  const size_t length = std::strlen(path);
  // The limit excludes the terminator: with max_path_ at 100, a path of 100 characters passes and
  // 101 is refused.
  if (length == 0 || length > max_path_) return 0;
  const std::vector<uint8_t> data = ReadWholeFile(path);
  // An empty result ends here, before refused_ is consulted, so the network in use stays even
  // under kLeavesNoNetwork.
  if (data.empty()) return 0;
  // Parsed apart from the network in use, so whoever holds a snapshot is never disturbed.
  auto fresh = std::make_shared<liveness_net::NetworkModel>();
  const bool loaded =
      liveness_net::DecryptNetworkModel(data.data(), static_cast<int>(data.size()), fresh.get());
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded) {
    // A refused parse has left `fresh` empty (version 0).
    if (refused_ == RefusedModelFile::kLeavesNoNetwork) model_ = std::move(fresh);
    return 0;
  }
  model_ = std::move(fresh);
  path_.assign(path, length);
  enabled_ = true;
  return 1;
}

int NetworkModelSlot::CopyPath(char* buffer, int length) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_.empty() || buffer == nullptr || length < 1) return 0;
  // The terminator needs a byte too: a path of 10 characters fails at length 10 and fits at 11.
  if (static_cast<size_t>(length) <= path_.size()) {
    if (empties_short_buffer_) buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, path_.c_str(), path_.size() + 1);
  return 1;
}

void NetworkModelSlot::SetEnabled(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = on;
}

bool NetworkModelSlot::enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

std::shared_ptr<const liveness_net::NetworkModel> NetworkModelSlot::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_;
}

}  // namespace sensor::frame_pair
