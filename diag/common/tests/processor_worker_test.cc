// The processor's worker thread on a fake clock: its sleeps return at once
// and are counted by length, so a test can tell an idle poll (500 ms), a
// pass without a frame (10 ms) and a reset poll (100 ms) apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "diag/common/is_processor.h"
#include "diag/common/tests/log_function.h"
#include "platform/testing/fake_clock.h"

namespace diag {
namespace {

using testing::CallLog;
using testing::Frame;
using testing::LogFunction;

class CountingClock final : public platform::Clock {
 public:
  platform::Millis NowMs() const override { return clock_.NowMs(); }
  void SleepMs(uint32_t ms) override {
    if (ms == CISProcessor::kIdlePollMs) ++idle_polls_;
    if (ms == CISProcessor::kResetPollMs) ++reset_polls_;
    clock_.SleepMs(ms);
  }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 platform::Millis deadline, const std::function<bool()>& ready) override {
    return clock_.WaitUntil(cv, lock, deadline, ready);
  }
  int IdlePolls() const { return idle_polls_.load(); }
  int ResetPolls() const { return reset_polls_.load(); }

 private:
  platform::FakeClock clock_;
  std::atomic<int> idle_polls_{0};
  std::atomic<int> reset_polls_{0};
};

// Waits (real time) until `condition` holds; false after 20 s.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ProcessorWorkerTest : public ::testing::Test {
 protected:
  ProcessorWorkerTest() : processor_(std::make_unique<CISProcessor>(clock_)) {}

  void Add(const std::string& name, uint32_t code, int mark, LogFunction::Hook hook = {}) {
    ASSERT_TRUE(processor_->AddFunction(
        std::make_unique<LogFunction>(name, code, &log_, mark, std::move(hook))));
  }

  // Pushes frame `id` and waits until it comes out; its tag B, or -1.
  int Through(int id) {
    input_.Push(Frame(id));
    CISImage frame;
    if (!Eventually([&] { return output_.Pop(frame) == kISOk; })) return -1;
    return frame.TagA() == id ? frame.TagB() : -1;
  }

  CallLog log_;
  CountingClock clock_;
  CISFrameStream input_;
  CISFrameStream output_;
  CISThreadFlag status_;
  std::unique_ptr<CISProcessor> processor_;
};

TEST_F(ProcessorWorkerTest, StopRequestEndsTheWorker) {
  Add("A", 0x10, 1);
  processor_->Start(&input_, &output_, &status_);
  EXPECT_EQ(Through(1), 1);
  EXPECT_EQ(Through(2), 1);
  EXPECT_GE(processor_->RunCount(), 2);
  status_.Set(kISThreadStopRequest);
  ASSERT_TRUE(Eventually([&] { return status_.Get() == kISThreadFinished; }));
  EXPECT_EQ(log_.Count("A:end"), 1);
  EXPECT_FALSE(processor_->Running());
}

// A device's stop leaves a stop request in the flag it hands to the next
// start; an idle worker never ends by itself. Either way the start ends the
// earlier worker and the new one runs passes.
TEST_F(ProcessorWorkerTest, StartEndsTheEarlierWorkerAndTheNewOneRuns) {
  Add("A", 0x10, 1);
  int id = 0;
  for (const kISThreadStatus left : {kISThreadStopRequest, kISThreadIdle, kISThreadRun,
                                     kISThreadFinished, kISThreadStopRequest}) {
    SCOPED_TRACE(static_cast<int>(left));
    processor_->Start(&input_, &output_, &status_);
    EXPECT_EQ(Through(++id), 1);
    status_.Set(left);
    processor_->Start(&input_, &output_, &status_);
    EXPECT_EQ(status_.Get(), kISThreadRun);
    EXPECT_EQ(Through(++id), 1);
  }
  EXPECT_EQ(log_.Count("A:end"), 9) << "every earlier worker ended through End";
}

TEST_F(ProcessorWorkerTest, IdleAndPauseWaitWithoutPasses) {
  Add("A", 0x10, 1);
  processor_->Start(&input_, &output_, &status_);
  EXPECT_EQ(Through(1), 1);
  status_.Set(kISThreadPause);
  const int polls = clock_.IdlePolls();
  ASSERT_TRUE(Eventually([&] { return clock_.IdlePolls() >= polls + 3; }));
  input_.Push(Frame(2));
  const int idle = clock_.IdlePolls();
  ASSERT_TRUE(Eventually([&] { return clock_.IdlePolls() >= idle + 3; }));
  EXPECT_EQ(log_.Count("A:process"), 1);  // nothing ran while paused
  status_.Set(kISThreadRun);
  CISImage frame;
  ASSERT_TRUE(Eventually([&] { return output_.Pop(frame) == kISOk; }));
  EXPECT_EQ(frame.TagA(), 2);
}

TEST_F(ProcessorWorkerTest, FailureEndsTheWorkerThroughEnd) {
  std::atomic<int> calls{0};
  Add("A", 0x10, 1, [&](CISFunctionEntry&) { return ++calls == 3 ? -5 : kISOk; });
  processor_->Start(&input_, &output_, &status_);
  EXPECT_EQ(Through(1), 1);
  EXPECT_EQ(Through(2), 1);
  input_.Push(Frame(3));
  ASSERT_TRUE(Eventually([&] { return status_.Get() == kISThreadFinished; }));
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(log_.Count("A:end"), 1);
}

TEST_F(ProcessorWorkerTest, NoFrameKeepsTheWorkerRunning) {
  std::atomic<int> calls{0};
  Add("A", 0x10, 1, [&](CISFunctionEntry&) { return ++calls <= 3 ? kISErrNoMoreItems : kISOk; });
  processor_->Start(&input_, &output_, &status_);
  // Each -786 ends its pass only; the fourth frame comes through.
  for (int id = 1; id <= 3; ++id) {
    input_.Push(Frame(id));
    ASSERT_TRUE(Eventually([&] { return calls.load() >= id; }));
  }
  EXPECT_EQ(status_.Get(), kISThreadRun);
  EXPECT_EQ(Through(4), 1);
}

TEST_F(ProcessorWorkerTest, ResetDropsTheWaitingFrameAndWaitsForTheNext) {
  Add("A", 0x10, 1);
  processor_->Start(&input_, &output_, &status_);
  EXPECT_EQ(Through(1), 1);
  ASSERT_EQ(log_.Count("A:init"), 1);

  // Paused, so the frame waits; the reset is carried out before the next pass.
  status_.Set(kISThreadPause);
  const int polls = clock_.IdlePolls();
  ASSERT_TRUE(Eventually([&] { return clock_.IdlePolls() >= polls + 2; }));
  input_.Push(Frame(2));
  processor_->RequestReset(0);
  status_.Set(kISThreadRun);
  // Frame 2 was dropped; the worker polls for the next one.
  ASSERT_TRUE(Eventually([&] { return clock_.ResetPolls() >= 2; }));
  input_.Push(Frame(3));  // taken by the reset, dropped as well
  ASSERT_TRUE(Eventually([&] { return !processor_->ResetRequested(); }));
  EXPECT_EQ(log_.Count("A:init"), 2);
  EXPECT_EQ(Through(4), 1);
  EXPECT_EQ(log_.Count("A:process"), 2);  // frames 1 and 4 only
}

TEST_F(ProcessorWorkerTest, StopDuringAResetWait) {
  Add("A", 0x10, 1);
  processor_->Start(&input_, &output_, &status_);
  // The worker forgets requests made before it started.
  EXPECT_EQ(Through(1), 1);
  processor_->RequestReset(1000);
  ASSERT_TRUE(Eventually([&] { return clock_.ResetPolls() >= 1; }));
  status_.Set(kISThreadStopRequest);
  ASSERT_TRUE(Eventually([&] { return status_.Get() == kISThreadFinished; }));
}

TEST_F(ProcessorWorkerTest, WithoutStatusFlagTheWorkerRunsOnItsOwn) {
  ASSERT_TRUE(processor_->SetRenderMode(CISProcessor::kRenderSimple));
  processor_->Start(&input_, &output_, nullptr);
  ASSERT_NE(processor_->Status(), nullptr);
  EXPECT_NE(processor_->Status(), &status_);
  EXPECT_EQ(Through(7), 0);
  // The destructor stops and joins it.
  processor_.reset();
}

TEST_F(ProcessorWorkerTest, DestructorStopsARunningWorker) {
  Add("A", 0x10, 1);
  processor_->Start(&input_, &output_, &status_);
  EXPECT_EQ(Through(1), 1);
  processor_.reset();
  EXPECT_EQ(status_.Get(), kISThreadFinished);
  EXPECT_EQ(log_.Count("A:end"), 1);
  EXPECT_EQ(log_.Count("A:deleted"), 1);
}

TEST_F(ProcessorWorkerTest, CommandsWhileRunning) {
  Add("A", 0x10, 1);
  processor_->Start(&input_, &output_, &status_);
  EXPECT_EQ(Through(1), 1);
  // set_function_param: route, then reset with wait 0.
  CISParamGroup command;
  command.AddWithValue<bool>("A:EN", false);
  processor_->SetFunctionParams(&command);
  processor_->RequestReset(0);
  ASSERT_TRUE(Eventually([&] { return clock_.ResetPolls() >= 1; }));
  input_.Push(Frame(2));  // the reset takes it
  ASSERT_TRUE(Eventually([&] { return !processor_->ResetRequested(); }));
  EXPECT_EQ(Through(3), 0);  // passed by A, unmarked
  // Command 700 while running.
  ASSERT_TRUE(processor_->InsertFunction(
      1, std::make_unique<LogFunction>("B", kISGroupFlagged | 1, &log_, 2), -1));
  EXPECT_EQ(Through(4), 2);
}

// Passes that follow each other without a pause (a live view, frames always
// waiting) still let a command in: it waits for the pass under way, not for
// a free moment the worker may never leave it.
TEST_F(ProcessorWorkerTest, ACommandGetsInBetweenPassesThatFollowEachOther) {
  std::mutex gate;
  std::condition_variable moved;
  int entered = 0, released = 0;
  std::vector<int> b_runs_at_entry;
  Add("A", 0x10, 1, [&](CISFunctionEntry&) {
    std::unique_lock hold(gate);
    b_runs_at_entry.push_back(log_.Count("B:process"));
    ++entered;
    moved.notify_all();
    // Each pass lasts until the test lets it end (or the guard runs out).
    moved.wait_for(hold, std::chrono::seconds(20), [&] { return released >= entered; });
    return kISOk;
  });
  input_.Push(Frame(1));
  processor_->Start(&input_, &output_, &status_);
  auto passes_entered = [&](int n) {
    std::unique_lock hold(gate);
    return moved.wait_for(hold, std::chrono::seconds(20), [&] { return entered >= n; });
  };
  ASSERT_TRUE(passes_entered(1));

  std::thread command([&] {
    EXPECT_TRUE(processor_->AddFunction(std::make_unique<LogFunction>("B", 0x20, &log_, 2)));
  });
  ASSERT_TRUE(Eventually([&] { return processor_->CommandsWaiting() == 1; }));
  input_.Push(Frame(2));  // the next frame is there when the pass ends
  {
    std::lock_guard hold(gate);
    ++released;
    moved.notify_all();
  }
  ASSERT_TRUE(passes_entered(2));
  {
    std::lock_guard hold(gate);
    EXPECT_EQ(b_runs_at_entry.back(), 1) << "the command waited past the next pass";
    released = 1'000;
    moved.notify_all();
  }
  command.join();
  status_.Set(kISThreadStopRequest);
  ASSERT_TRUE(Eventually([&] { return status_.Get() == kISThreadFinished; }));
}

}  // namespace
}  // namespace diag
