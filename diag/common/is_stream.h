// The one-frame mailbox through which a producer thread hands its newest
// frame to a consumer thread. A push overwrites a frame not yet taken, so the
// consumer always gets the newest frame; a take without a new frame returns
// -786 and hands out the previous frame again.
//
// Locks: the ring lock guards the slot and the new-frame count; the access
// lock serialises consumers. Order: access lock before ring lock. Push takes
// only the ring lock, so a producer never waits for a consumer's copy.
//
// Thread-safety: one producer calls Push; consumers call Pop, or hold
// AccessLock() themselves and call TakeLatest and read Latest().
#pragma once

#include <mutex>
#include <vector>

#include "diag/common/is_image.h"
#include "diag/common/is_mutex.h"

namespace diag {

template <typename T, int C>
class CISStream {
 public:
  CISStream() { Allocate(); }
  ~CISStream() { Free(); }
  CISStream(const CISStream&) = delete;
  CISStream& operator=(const CISStream&) = delete;

  // A fresh ring of one empty slot and no new frame; -785 when memory fails.
  void Allocate() {
    std::lock_guard lock(ring_lock_);
    try {
      ring_.clear();
      ring_.resize(1);
    } catch (const std::bad_alloc&) {
      ring_.clear();
      throw CISException(kISErrStreamMemory, "Cannot allocate memory for CISStream");
    }
    write_position_ = 0;
    new_count_ = 0;
  }

  void Free() {
    std::lock_guard lock(ring_lock_);
    ring_.clear();
    new_count_ = 0;
    write_position_ = 0;
  }

  int Push(const CISImage& image) {
    std::lock_guard lock(ring_lock_);
    if (ring_.empty()) return kISErrStreamMemory;  // released: nothing to write into
    write_position_ = (write_position_ + 1) % static_cast<int>(ring_.size());
    ring_[static_cast<size_t>(write_position_)].CopyFrom(image);
    new_count_ = std::min<unsigned>(new_count_ + 1, static_cast<unsigned>(ring_.size()));
    last_result_ = kISOk;
    return kISOk;
  }

  // Call with AccessLock() held. 0 with the newest frame in Latest(), or
  // -786 when nothing new arrived (Latest() keeps the previous frame).
  int TakeLatest() {
    std::lock_guard lock(ring_lock_);
    int result = kISErrNoMoreItems;
    if (new_count_ > 0 && !ring_.empty()) {
      latest_.CopyFrom(ring_[static_cast<size_t>(write_position_)]);
      new_count_ = 0;
      result = kISOk;
    }
    last_result_ = result;
    return result;
  }

  // Copies the newest frame (or the previous one again) into `destination`,
  // which becomes resizable; returns TakeLatest's result.
  int Pop(CISImage& destination) {
    std::lock_guard lock(access_lock_);
    destination.SetResizable(true);
    const int result = TakeLatest();
    destination.CopyFrom(latest_);
    return result;
  }

  CISMutex& AccessLock() { return access_lock_; }
  const CISImage& Latest() const { return latest_; }
  int LastResult() const {
    std::lock_guard lock(ring_lock_);
    return last_result_;
  }
  int RingLength() const {
    std::lock_guard lock(ring_lock_);
    return static_cast<int>(ring_.size());
  }

 private:
  int write_position_ = 0;
  unsigned new_count_ = 0;
  int last_result_ = kISOk;
  mutable CISMutex ring_lock_;
  CISMutex access_lock_;
  std::vector<CISImage> ring_;  // slots are resizable: frames of any size pass
  CISImage latest_;
};

using CISFrameStream = CISStream<unsigned char, 1>;

}  // namespace diag
