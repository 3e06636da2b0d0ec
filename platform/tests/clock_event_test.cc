/*
 * Exercises clocks, events, threads and locks, mostly without real waiting. An event takes its
 * clock from outside, so a timeout of seconds can run out on a fake clock while steady_clock
 * confirms that hardly any real time went by. The remaining tests run real threads against each
 * other; those threads are joined before the locals they capture by reference go out of scope, and
 * that order has to survive any edit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/step_clock.h"
#include "platform/thread.h"
#include "platform/thread_start_refusal.h"
#include "platform/timed_mutex.h"

namespace platform {
namespace {

using std::chrono::steady_clock;

// The clock starts at 100, so a sleep of 5000 reads as 5100, while SleptMs counts the sleep alone.
// The one-second bound on real time is loose so that a busy machine does not fail it.
TEST(FakeClockTest, SleepAdvancesFakeTimeAtOnce) {
  FakeClock clock(100);
  const auto real_start = steady_clock::now();
  clock.SleepMs(5000);
  EXPECT_EQ(clock.NowMs(), 5100u);
  EXPECT_EQ(clock.SleptMs(), 5000u);
  EXPECT_LT(steady_clock::now() - real_start, std::chrono::seconds(1));
}

TEST(StepClockTest, TheWaitingSideSleepsUntilTheWorkerSteps) {
  // A worker that steps until told to stop; the owner's sleeps each see it move on.
  std::atomic<int64_t> steps{0};
  std::atomic<bool> done{false};
  // The thread that constructs the clock counts as its owner. With kOwnerThread, a sleep made here
  // returns once the value read by the callback has changed.
  StepClock clock([&] { return steps.load(); }, StepClock::Waiting::kOwnerThread);
  std::thread worker([&] {
    while (!done.load()) {
      ++steps;
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 3; ++i) {
    // Read before the sleep. A step that falls between this load and the sleep does no harm,
    // because the counter only grows and the comparison below still holds.
    const int64_t before = steps.load();
    clock.SleepMs(10);
    EXPECT_NE(steps.load(), before);
  }
  // Must come before the join: the worker leaves its loop only on this flag.
  done = true;
  worker.join();
  // The default start is 1'000'000, and three sleeps of 10 make 1'000'030.
  EXPECT_EQ(clock.NowMs(), 1'000'030u) << "fake time moved by the sleeps alone";
  EXPECT_EQ(clock.waited_sleeps(), 3);
  EXPECT_EQ(clock.impatient_sleeps(), 0);
}

// Crosses whose sleeps wait with which thread sleeps. Progress is constant within a row, so a wait
// that does begin can end only when its patience runs out.
TEST(StepClockTest, SleepsThatNeedNotWaitReturnAtOnce) {
  const struct {
    const char* why;
    int64_t progress;
    StepClock::Waiting waiting;
    bool sleep_on_owner;
    // A sleep that gives up counts in both: the last row waits once and loses patience once, hence
    // 1 and 1.
    int waited, impatient;
  } cases[] = {
      {"an idle worker will not step", StepClock::kIdle, StepClock::Waiting::kOwnerThread, true, 0,
       0},
      {"the owner does not wait when the others do", 5, StepClock::Waiting::kOtherThreads, true, 0,
       0},
      {"another thread does not wait when the owner does", 5, StepClock::Waiting::kOwnerThread,
       false, 0, 0},
      {"a worker that never steps runs out the patience", 5, StepClock::Waiting::kOtherThreads,
       false, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // One millisecond of patience keeps the row that never sees a step short.
    StepClock clock([&] { return c.progress; }, c.waiting, std::chrono::milliseconds(1));
    if (c.sleep_on_owner) {
      clock.SleepMs(7);
    } else {
      // Joined in the same statement, so the sleep is over before the counters are read and the
      // clock is destroyed.
      std::thread([&] { clock.SleepMs(7); }).join();
    }
    // Fake time moves by the full 7 in each row, whether the sleep waited, gave up or returned at
    // once.
    EXPECT_EQ(clock.NowMs(), 1'000'007u);
    EXPECT_EQ(clock.waited_sleeps(), c.waited);
    EXPECT_EQ(clock.impatient_sleeps(), c.impatient);
  }
}

TEST(EventTest, FiveSecondTimeoutOnFakeClockRunsInstantly) {
  FakeClock clock(0);
  Event event(EventReset::kManual, false, clock);
  const auto real_start = steady_clock::now();
  EXPECT_FALSE(event.Wait(5000));
  // At least, not exactly, 5000: the test lets the wait overshoot its timeout in fake time.
  EXPECT_GE(clock.NowMs(), 5000u);
  EXPECT_LT(steady_clock::now() - real_start, std::chrono::seconds(1));
}

TEST(EventTest, ZeroTimeoutOnlyTests) {
  Event event(EventReset::kManual);
  // A timeout of zero polls: it reports the present state, false before Set and true after it.
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
}

TEST(EventTest, ManualResetStaysSetAutoResetReleasesOnce) {
  struct Case {
    EventReset kind;
    bool second_wait;
    const char* why;
  };
  const Case cases[] = {
      {EventReset::kManual, true, "manual event stays set until Reset"},
      {EventReset::kAuto, false, "auto event clears on the first successful wait"},
  };
  for (const auto& c : cases) {
    // Created already set, so the first wait succeeds for both kinds and only the second tells
    // them apart.
    Event event(c.kind, true);
    EXPECT_TRUE(event.Wait(0)) << c.why;
    EXPECT_EQ(event.Wait(0), c.second_wait) << c.why;
  }
}

TEST(EventTest, SetFromAnotherThreadWakesWaiterBeforeFakeTimeout) {
  FakeClock clock(0, std::chrono::milliseconds(2000));
  Event event(EventReset::kAuto, false, clock);
  std::thread setter([&] {
    // A real pause, which makes it likely that the main thread is already inside Wait when Set
    // comes. The test holds in the other order too, as the event then stays set until the wait
    // takes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    event.Set();
  });
  EXPECT_TRUE(event.Wait(5000));
  EXPECT_LT(clock.NowMs(), 5000u) << "the wait was satisfied, so fake time must not run out";
  setter.join();
}

// A capture's last act is setting its done event; the thread waiting for it
// may destroy the owner (and the event) as soon as its wait returns. The
// waiter here looks without blocking, so it can see the event set before the
// setter has woken anyone; the thread sanitizer reports a setter that still
// touches the event then.
TEST(EventTest, AWaiterMayDestroyTheEventOnceItsWaitReturns) {
  // The window between the event becoming visible as set and the setter leaving Set is narrow, so
  // one round would rarely hit it.
  for (int i = 0; i < 200; ++i) {
    auto event = std::make_unique<Event>(EventReset::kManual);
    // The setter holds a bare pointer; ownership stays with the waiting side, which may free the
    // event while Set is still returning.
    std::thread setter([e = event.get()] { e->Set(); });
    while (!event->Wait(0)) std::this_thread::yield();
    // Destroyed before the join on purpose. Joining first would let Set finish and hide the
    // overlap this test is about.
    event.reset();
    setter.join();
  }
}

TEST(EventTest, ManualEventReleasesAllWaiters) {
  Event event(EventReset::kManual);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      // A waiter that reaches this after Set still passes, since a manual event stays set; the
      // order in which the four threads start does not matter.
      if (event.Wait()) ++woken;
    });
  }
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(ThreadTest, DestructorRequestsStopAndJoins) {
  std::atomic<bool> finished{false};
  {
    Thread worker;
    ASSERT_TRUE(worker.Start(
        [&](std::stop_token stop) {
          while (!stop.stop_requested()) std::this_thread::yield();
          // Reached only after a stop request, and nothing but the destructor makes one here.
          // Finding the flag true after the block therefore shows both the request and the join.
          finished = true;
        },
        "test-worker"));
    // The first body is certain to be running still, because it spins until it is asked to stop.
    EXPECT_FALSE(worker.Start([](std::stop_token) {})) << "one body at a time";
  }
  EXPECT_TRUE(finished.load());
}

// The system may refuse a thread (out of threads or memory): Start then reports false, as when a
// thread already runs, leaves nothing to join, and the next start is a fresh one.
TEST(ThreadTest, AStartTheSystemRefusesReportsFalse) {
  Thread worker;
  std::atomic<bool> ran{false};
  {
    // Refusals go by thread name: "refused-worker" begins with "refused-", so this one counts it
    // and the one below does not. Both end with the block.
    ThreadStartRefusal refusal("refused-");
    ThreadStartRefusal other("other-");
    EXPECT_FALSE(worker.Start([&](std::stop_token) { ran = true; }, "refused-worker"));
    EXPECT_FALSE(worker.Joinable());
    EXPECT_EQ(refusal.refused(), 1);
    EXPECT_EQ(other.refused(), 0) << "only threads of the prefix are refused";
    Thread unrelated;
    EXPECT_TRUE(unrelated.Start([](std::stop_token) {}, "another"));
  }
  // Same object and same name as the refused start; it succeeds now that the refusals are out of
  // scope.
  ASSERT_TRUE(worker.Start([&](std::stop_token) { ran = true; }, "refused-worker"));
  worker.Join();
  EXPECT_TRUE(ran.load()) << "only the body of the start that happened ran";
}

TEST(ThreadTest, JoinWithoutStartIsHarmless) {
  Thread worker;
  worker.Join();
  EXPECT_FALSE(worker.Joinable());
}

TEST(LockTest, CriticalSectionIsRecursiveAndExcludesOthers) {
  CriticalSection cs;
  // A plain int, so the lock is its only protection. Lost updates would leave the total below 2 x
  // 10000.
  int counter = 0;
  auto body = [&] {
    for (int i = 0; i < 10000; ++i) {
      CriticalSection::Guard outer(cs);
      // Second acquisition by the same thread; a lock that is not recursive would block here for
      // good.
      CriticalSection::Guard inner(cs);
      ++counter;
    }
  };
  std::thread a(body), b(body);
  a.join();
  b.join();
  EXPECT_EQ(counter, 20000);
}

TEST(LockTest, TimedMutexAcquireTimesOutWhileHeldElsewhere) {
  TimedMutex m;
  ASSERT_TRUE(m.Acquire());
  // Joined before Release below, so the mutex stays held for the whole attempt and its 20 ms must
  // run out.
  std::thread other([&] { EXPECT_FALSE(m.Acquire(20)); });
  other.join();
  m.Release();
  std::thread again([&] {
    EXPECT_TRUE(m.Acquire(1000));
    // Released by the thread that acquired it, before the mutex is destroyed.
    m.Release();
  });
  again.join();
}

}  // namespace
}  // namespace platform
