#include "platform/testing/fake_clock.h"

#include <limits>
#include <thread>

namespace platform {

void FakeClock::SleepMs(uint32_t ms) {
  slept_ += ms;
  now_ += ms;
  // Let other threads run, as a real sleep would.
  std::this_thread::yield();
}

void FakeClock::AdvanceTo(Millis t) {
  Millis cur = now_.load();
  while (cur < t && !now_.compare_exchange_weak(cur, t)) {
  }
}

bool FakeClock::WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                          Millis deadline, const std::function<bool()>& ready) {
  if (deadline == std::numeric_limits<Millis>::max()) {
    cv.wait(lock, ready);
    return true;
  }
  while (!ready()) {
    if (NowMs() >= deadline) return false;
    // Real-time grace for other threads; then the fake time runs out.
    if (!cv.wait_for(lock, grace_, ready)) AdvanceTo(deadline);
  }
  return true;
}

}  // namespace platform
