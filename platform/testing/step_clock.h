// A fake clock for tests where one thread polls another: sleeps wait for the
// other thread's next step instead of racing it.
//
// A caller that polls a worker thread and gives up after so many empty polls
// (a capture loop waiting for frames) races the worker when both run in real
// time: on a loaded machine the worker falls behind and the poller gives up.
// On a plain FakeClock the polls run out at once instead. A StepClock ties the
// sleeps of one side to the other side's progress, so the outcome no longer
// depends on how the scheduler shares out the cores:
//
//   - Waiting::kOwnerThread: a sleep on the owner thread (the poller: the
//     thread that made the clock, or the last one that called Adopt) first waits until the worker
//     has moved on, so every empty poll stands for a step the worker has not finished yet, never
//     for lost time.
//   - Waiting::kOtherThreads: sleeps on every other thread (the worker's pauses)
//     wait instead, so the worker stays parked while the poller runs out of
//     polls, and goes on once the poller told it to stop.
//
// `progress` reports the worker's state: any value that changes with each step
// the poller waits for (a ring index), or kIdle while the worker is not running
// (nothing will change, so sleeps return at once). A waiting sleep returns once
// the value differs from the one it saw when it began, or is kIdle; then it
// advances the fake time by its length, as FakeClock does. After `patience` of
// real time without progress it returns anyway, so a stuck worker fails its
// test rather than hanging it.
//
// Thread-safety: all members may be called from any thread; `progress` must be
// safe to call from every thread that sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>

#include "platform/testing/fake_clock.h"

namespace platform {

class StepClock final : public Clock {
 public:
  enum class Waiting { kOwnerThread, kOtherThreads };
  static constexpr int64_t kIdle = std::numeric_limits<int64_t>::min();

  StepClock(std::function<int64_t()> progress, Waiting waiting,
            std::chrono::milliseconds patience = std::chrono::minutes(2));

  Millis NowMs() const override { return fake_.NowMs(); }
  void SleepMs(uint32_t ms) override;
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 Millis deadline, const std::function<bool()>& ready) override {
    return fake_.WaitUntil(cv, lock, deadline, ready);
  }

  // Makes the calling thread the owner (a poller on a thread of its own).
  void Adopt() { owner_.store(std::this_thread::get_id()); }

  // Sleeps that had to wait for the worker, and those that ran out of patience.
  int waited_sleeps() const { return waited_.load(); }
  int impatient_sleeps() const { return impatient_.load(); }

 private:
  bool SleepWaits() const;
  void AwaitStep();

  FakeClock fake_;
  const std::function<int64_t()> progress_;
  const Waiting waiting_;
  const std::chrono::milliseconds patience_;
  std::atomic<std::thread::id> owner_{std::this_thread::get_id()};
  std::atomic<int> waited_{0};
  std::atomic<int> impatient_{0};
};

}  // namespace platform
