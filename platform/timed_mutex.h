// A mutex whose acquisition can time out, in the manner of a waitable mutex
// handle: `Acquire(timeout)` fails instead of blocking forever on a wedged
// owner. Recursive, like the handles it stands in for. Timeouts run on the
// mutex's Clock.
//
// Built from a mutex and a condition variable rather than
// std::recursive_timed_mutex, whose timed lock ThreadSanitizer cannot follow.
//
// Thread-safety: Release only on the owning thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace platform {

class TimedMutex {
 public:
  explicit TimedMutex(Clock& clock = SystemClock()) : clock_(clock) {}
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  // True when the mutex was acquired within `timeout_ms` (kInfinite: forever).
  [[nodiscard]] bool Acquire(uint32_t timeout_ms = kInfinite);
  void Release();

  void lock() { (void)Acquire(kInfinite); }
  void unlock() { Release(); }

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::thread::id owner_;
  int depth_ = 0;
};

}  // namespace platform
