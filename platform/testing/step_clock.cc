#include "platform/testing/step_clock.h"

#include <utility>

namespace platform {

StepClock::StepClock(std::function<int64_t()> progress, Waiting waiting,
                     std::chrono::milliseconds patience)
    : progress_(std::move(progress)), waiting_(waiting), patience_(patience) {}

bool StepClock::SleepWaits() const {
  const bool on_owner = std::this_thread::get_id() == owner_.load();
  return waiting_ == Waiting::kOwnerThread ? on_owner : !on_owner;
}

void StepClock::AwaitStep() {
  const int64_t seen = progress_();
  if (seen == kIdle) return;
  ++waited_;
  const auto give_up = std::chrono::steady_clock::now() + patience_;
  // The worker publishes its steps through atomics without notifying anyone,
  // so the wait looks again after a short real pause.
  while (progress_() == seen) {
    if (std::chrono::steady_clock::now() > give_up) {
      ++impatient_;
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void StepClock::SleepMs(uint32_t ms) {
  if (SleepWaits()) AwaitStep();
  fake_.SleepMs(ms);
}

}  // namespace platform
