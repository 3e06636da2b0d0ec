/*
 * Implements the process's clock on std::chrono::steady_clock, and the relative wait that is
 * shared by every Clock. WaitFor turns a timeout into an absolute deadline and passes it to the
 * virtual WaitUntil, with the largest Millis value standing for no deadline.
 */
#include "platform/clock.h"

#include <chrono>
#include <limits>
#include <thread>

#include "platform/no_destructor.h"

namespace platform {
namespace {

class SteadyClock final : public Clock {
 public:
  Millis NowMs() const override {
    using namespace std::chrono;
    return static_cast<Millis>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 Millis deadline, const std::function<bool()>& ready) override {
    // Handled apart because the time left until this value would not fit the signed count of
    // std::chrono::milliseconds.
    if (deadline == std::numeric_limits<Millis>::max()) {
      cv.wait(lock, ready);
      return true;
    }
    const Millis now = NowMs();
    // Millis is unsigned, so a deadline already passed would wrap to a huge wait. With a rest of
    // 0, wait_for still returns what ready() says.
    const auto rest = std::chrono::milliseconds(deadline > now ? deadline - now : 0);
    return cv.wait_for(lock, rest, ready);
  }
};

}  // namespace

bool Clock::WaitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                    uint32_t timeout_ms, const std::function<bool()>& ready) {
  const Millis deadline =
      timeout_ms == kInfinite ? std::numeric_limits<Millis>::max() : NowMs() + timeout_ms;
  return WaitUntil(cv, lock, deadline, ready);
}

Clock& SystemClock() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static NoDestructor<SteadyClock> clock;
  return *clock;
}

}  // namespace platform
