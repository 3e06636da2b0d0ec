// A clock for tests: time moves only when code sleeps, when a wait runs out,
// or when the test calls Advance.
//
// Sleeping advances the fake time at once. A timed wait first gives other
// threads a short real-time grace period to make its condition true; if they
// do not, the fake time jumps to the wait's deadline and the wait times out.
// So a 5 s timeout costs a few real milliseconds, and a wait that another
// thread satisfies still sees it.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/clock.h"

namespace platform {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(Millis start = 1'000'000,
                     std::chrono::milliseconds grace = std::chrono::milliseconds(20))
      : now_(start), grace_(grace) {}

  Millis NowMs() const override { return now_.load(); }
  void SleepMs(uint32_t ms) override;
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 Millis deadline, const std::function<bool()>& ready) override;

  // Moves the fake time forward by `ms`.
  void Advance(Millis ms) { now_ += ms; }

  // Total milliseconds that sleeps asked for (lets tests check poll cadence).
  Millis SleptMs() const { return slept_.load(); }

 private:
  void AdvanceTo(Millis t);

  std::atomic<Millis> now_;
  std::atomic<Millis> slept_{0};
  const std::chrono::milliseconds grace_;
};

}  // namespace platform
