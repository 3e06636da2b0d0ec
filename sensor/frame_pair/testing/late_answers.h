// A device that answers every transfer late, just within the transfer's timeout, and what a
// frame-pair model's capture makes of it. Whatever the device's pace, a capture ends within its
// timeout and one transfer timeout, and an abort within the one transfer under way when it came.
//
// The bus, the transport and the model share one fake clock, so a late answer costs a few real
// milliseconds and every duration is exact: the checks count the model's requests in time, not
// the machine's speed.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/testing/fake_clock.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/fingerprint_sensor.h"

namespace sensor::frame_pair {

// The generic driver's control transfers wait 5 s; the frame reads of every frame-pair model
// wait 300 ms. A late device answers each just before its transfer gives up.
inline constexpr platform::Millis kControlTransferTimeoutMs = 5'000;
inline constexpr uint32_t kLateControlAnswerMs = 4'750;
inline constexpr uint32_t kLateFrameAnswerMs = 290;
inline constexpr int kLateCaptureTimeoutMs = 5'000;
// The abort comes this far into the first late answer of a capture.
inline constexpr platform::Millis kAbortIntoAnswerMs = 2'000;
// What the abort itself adds once the capture has ended (its settle wait), and nothing more.
inline constexpr platform::Millis kAbortSettleAllowanceMs = 100;

// A fake clock that also counts the waits as long as a late control answer: the test knows when
// a capture is inside one. Its grace (real time a wait gives other threads before the fake time
// jumps) leaves an abort asked inside that wait ample time to land there.
class LateAnswerClock final : public platform::Clock {
 public:
  platform::Millis NowMs() const override { return fake_.NowMs(); }
  void SleepMs(uint32_t ms) override { fake_.SleepMs(ms); }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 platform::Millis deadline, const std::function<bool()>& ready) override {
    // A late answer's wait, not the 5 s wait of a transfer for its answer.
    const platform::Millis now = fake_.NowMs();
    if (deadline >= now + kLateControlAnswerMs && deadline < now + kLateControlAnswerMs + 100)
      ++late_waits_;
    return fake_.WaitUntil(cv, lock, deadline, ready);
  }
  void Advance(platform::Millis ms) { fake_.Advance(ms); }
  int late_waits() const { return late_waits_.load(); }

 private:
  platform::FakeClock fake_{1'000'000, std::chrono::milliseconds(200)};
  std::atomic<int> late_waits_{0};
};

// A bus on the late-answer clock; plug the virtual scanner into `bus`, open the model with
// `clock`, then AnswerEverythingLate.
struct LateAnswerRig {
  LateAnswerClock clock;
  std::shared_ptr<platform::usb::SimulatedBus> bus =
      std::make_shared<platform::usb::SimulatedBus>(clock);

  // From now on every control transfer and every frame read of `device` is answered just within
  // its timeout.
  void AnswerEverythingLate(platform::usb::DeviceId device) {
    auto late = [&](platform::usb::RequestKind kind, uint32_t delay_ms) {
      platform::usb::FaultRule rule;
      rule.kind = kind;
      rule.times = -1;
      bus->InjectFault(device, platform::usb::FaultRule::Delayed(rule, delay_ms));
    };
    late(platform::usb::RequestKind::kControl, kLateControlAnswerMs);
    late(platform::usb::RequestKind::kBulkIn, kLateFrameAnswerMs);
  }

  // Fake milliseconds a capture with the late-answer timeout takes.
  platform::Millis CaptureDuration(CFingerprintSensor& model, int* result) {
    EXPECT_EQ(model.SetTimeout(kLateCaptureTimeoutMs), 0);
    const platform::Millis start = clock.NowMs();
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    *result = model.CaptureImage(&image, &width, &height);
    return clock.NowMs() - start;
  }

  // Starts a capture with the late-answer timeout on a thread of its own, aborts it
  // kAbortIntoAnswerMs into its first late answer, and returns the fake milliseconds the abort
  // took; `ended_after_abort` tells that the capture was still running when the abort came.
  platform::Millis AbortDuration(CFingerprintSensor& model, int* result, bool* ended_after_abort) {
    EXPECT_EQ(model.SetTimeout(kLateCaptureTimeoutMs), 0);
    const int waits_before = clock.late_waits();
    std::atomic<platform::Millis> ended{0};
    std::thread capture([&] {
      uint8_t* image = nullptr;
      int width = 0, height = 0;
      *result = model.CaptureImage(&image, &width, &height);
      ended = clock.NowMs();
    });
    // A handshake with the capture thread, not a timing assumption: only a capture that never
    // sends a request runs into the guard.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (clock.late_waits() == waits_before && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock.Advance(kAbortIntoAnswerMs);
    const platform::Millis asked = clock.NowMs();
    model.AbortCapture();
    const platform::Millis returned = clock.NowMs();
    capture.join();
    *ended_after_abort = ended.load() >= asked;
    return returned - asked;
  }
};

// The two bounds on `model`, open on `rig`'s bus with every answer late: a capture with a 5 s
// timeout ends within it and one transfer timeout, and an abort 2 s into a late answer within
// that one answer.
inline void ExpectLateAnswersBounded(LateAnswerRig& rig, CFingerprintSensor& model) {
  {
    SCOPED_TRACE("a capture on a device that answers every transfer late");
    int result = -5;
    const platform::Millis took = rig.CaptureDuration(model, &result);
    ::testing::Test::RecordProperty("late_capture_ms", std::to_string(took));
    EXPECT_EQ(result, 0) << "no frame pair comes within the timeout";
    EXPECT_LE(took, kLateCaptureTimeoutMs + kControlTransferTimeoutMs)
        << "the capture took " << took << " ms";
  }
  {
    SCOPED_TRACE("an abort 2 s into a late answer");
    int result = -5;
    bool ended_after_abort = false;
    const platform::Millis took = rig.AbortDuration(model, &result, &ended_after_abort);
    ::testing::Test::RecordProperty("late_abort_ms", std::to_string(took));
    EXPECT_TRUE(ended_after_abort) << "the capture ended before the abort came";
    EXPECT_EQ(result, 0);
    EXPECT_LE(took, kLateControlAnswerMs - kAbortIntoAnswerMs + kAbortSettleAllowanceMs)
        << "the abort took " << took << " ms";
  }
}

}  // namespace sensor::frame_pair
