// Time source for everything in the kit that waits or times out.
//
// Code that sleeps, polls or waits with a timeout takes a `Clock&` instead of
// reading the system clock, so tests can swap in `FakeClock`
// (platform/testing/fake_clock.h) and run a 5 s timeout instantly.
//
// Thread-safety: implementations are safe to call from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

// Milliseconds of a steady, monotonic time line (not wall-clock time).
using Millis = uint64_t;

// Timeout value meaning "wait forever".
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Clock {
 public:
  virtual ~Clock() = default;

  // Current time on this clock's steady time line.
  virtual Millis NowMs() const = 0;

  // Blocks the calling thread for `ms` milliseconds of this clock's time.
  virtual void SleepMs(uint32_t ms) = 0;

  // Waits on `cv` (with `lock` held on entry and on return) until `ready()`
  // holds or this clock reaches `deadline`. Returns `ready()`. Whoever makes
  // `ready()` true must notify `cv`.
  virtual bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                         Millis deadline, const std::function<bool()>& ready) = 0;

  // Same as WaitUntil with a relative timeout; kInfinite waits forever.
  bool WaitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
               uint32_t timeout_ms, const std::function<bool()>& ready);
};

// The process's steady clock (std::chrono::steady_clock).
Clock& SystemClock();

}  // namespace platform
