// NetworkModelSlot: the fake-finger network of a frame-pair model and the model file it came
// from. The network is held as an immutable shared snapshot: a model file loaded on one thread
// replaces the snapshot, while a capture (or scoring thread) that took the previous one keeps
// evaluating it. The slot starts with the model's built-in network.
//
// Thread-safety: every member may be called from any thread; one mutex guards the snapshot, the
// path and the enabled switch.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "sensor/frame_pair/frame_pair_traits.h"
#include "sensor/liveness_net/network_model.h"

namespace sensor::frame_pair {

class NetworkModelSlot {
 public:
  // The built-in network registered under `network_code`; a built-in text that does not load
  // leaves an empty network (version 0), which never scores. `empties_short_buffer`: see
  // CopyPath.
  NetworkModelSlot(const char* network_code, size_t max_path, RefusedModelFile refused,
                   bool empties_short_buffer = true);

  // Loads the model file at `path`: 1 when it was read and accepted (the network and the path
  // are replaced and the network switched on), else 0. A path longer than the slot keeps has no
  // room and is refused unread; a refused file acts as `refused` says.
  int Load(const char* path);
  // The path of the last accepted file with its terminator: 1; 0 when there is none or
  // `buffer` has no room for it (the buffer then gets an empty text, or stays as it was when the
  // slot does not empty short buffers; never a cut path).
  int CopyPath(char* buffer, int length) const;

  void SetEnabled(bool on);
  bool enabled() const;

  // The network as it stands.
  std::shared_ptr<const liveness_net::NetworkModel> Snapshot() const;

 private:
  const size_t max_path_;
  const RefusedModelFile refused_;
  const bool empties_short_buffer_;
  mutable std::mutex mutex_;
  std::shared_ptr<const liveness_net::NetworkModel> model_;
  std::string path_;
  bool enabled_ = false;
};

}  // namespace sensor::frame_pair
