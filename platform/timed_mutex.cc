/*
 * Keeps the owner's thread id and a depth under an inner mutex held only briefly, while waiters
 * sleep on the condition variable.
 */
#include "platform/timed_mutex.h"

namespace platform {

bool TimedMutex::Acquire(uint32_t timeout_ms) {
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return true;
  }
  auto free = [this] { return depth_ == 0; };
  if (!free() && (timeout_ms == 0 || !clock_.WaitFor(cv_, lock, timeout_ms, free))) return false;
  owner_ = self;
  depth_ = 1;
  return true;
}

void TimedMutex::Release() {
  {
    std::lock_guard lock(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    // Two nested Acquires take two Releases: depth goes 2, 1, 0.
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
  }
  cv_.notify_one();
}

}  // namespace platform
