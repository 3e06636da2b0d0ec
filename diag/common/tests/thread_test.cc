/*
 * Checks the order in which thread holders run their bodies, the stop handshake of a flag-driven
 * worker, and shared logging and naming under two threads. The order tests block a first body on a
 * promise, start a second one, release the first and then compare the recorded events. The later
 * tests let two threads write at once and count the results after joining both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/common/is_flag.h"
#include "diag/common/is_param.h"
#include "diag/common/is_thread.h"
#include "diag/common/tests/temp_folder.h"
#include "diag/common/trace_log.h"
#include "platform/testing/fake_clock.h"

namespace diag {
namespace {

// Records the order in which the threads under test reach their marks.
class EventLog {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while other threads keep
    // adding.
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A body that blocks until the test releases it.
void BlockUntil(std::shared_future<void> release, EventLog* log, std::string name) {
  // The event is added after the wait, so "end" marks the moment just before the body returns.
  release.wait();
  log->Add(name + " end");
}

void Mark(EventLog* log, std::string name) { log->Add(name); }

TEST(CISThreadTest, StartWaitsForThePreviousThread) {
  EventLog log;
  std::promise<void> release;
  CISThread holder;
  ASSERT_TRUE(holder.Start(BlockUntil, release.get_future().share(), &log, "first"));
  // Starting from a separate thread leaves this one free to release the first body, even if Start
  // blocks until that body ends.
  std::thread starter([&] { holder.Start(Mark, &log, "second"); });
  // Whatever the scheduling, the second body can only run after the first ended.
  release.set_value();
  starter.join();
  holder.JoinCurrent();
  EXPECT_THAT(log.Events(), ::testing::ElementsAre("first end", "second"));
}

TEST(CISThreadTest, RememberedThreadsOfAnotherHolderAreWaitedFor) {
  EventLog log;
  std::promise<void> release;
  CISThread a;
  CISThread b;
  ASSERT_TRUE(a.Start(BlockUntil, release.get_future().share(), &log, "a"));
  const ISThreadHandle first = a.Current();
  ASSERT_NE(first, nullptr);
  // The result is the number of remembered threads: a repeated handle or a null one leaves it at
  // 1.
  EXPECT_EQ(b.Remember(first), 1u);
  EXPECT_EQ(b.Remember(first), 1u);  // the same thread once
  EXPECT_EQ(b.Remember(nullptr), 1u);

  std::thread starter([&] { b.Start(Mark, &log, "b"); });
  release.set_value();
  starter.join();
  b.JoinAll();
  // Joined already through b: a's JoinAll returns at once for it.
  a.JoinAll();
  EXPECT_EQ(a.Current(), nullptr);
  EXPECT_THAT(log.Events(), ::testing::ElementsAre("a end", "b"));
}

TEST(CISThreadTest, AlternatingHoldersRunPostedCommandsInOrder) {
  EventLog log;
  CISThread holders[2];
  for (int i = 0; i < 6; ++i) {
    CISThread& next = holders[i % 2];
    // Remembering the other holder's thread links the two chains. Command 3 on holders[1] waits
    // for command 2 on holders[0]; without this line only commands 1, 3, 5 and 0, 2, 4 would be
    // ordered among themselves.
    next.Remember(holders[(i + 1) % 2].Current());
    next.Start(Mark, &log, "command " + std::to_string(i));
  }
  holders[0].JoinAll();
  holders[1].JoinAll();
  EXPECT_THAT(log.Events(), ::testing::ElementsAre("command 0", "command 1", "command 2",
                                                   "command 3", "command 4", "command 5"));
}

TEST(CISThreadTest, AThreadMayStartTheNextCommandOnItsOwnHolder) {
  EventLog log;
  CISThread holder;
  std::promise<void> started;
  holder.Start([&] {
    holder.Start(Mark, &log, "next");  // must not join itself
    started.set_value();
  });
  // JoinAll must not run before the nested Start has returned, or it could miss the thread that
  // start creates.
  started.get_future().wait();
  holder.JoinAll();
  EXPECT_THAT(log.Events(), ::testing::ElementsAre("next"));
}

// The worker loop every capture and processor worker follows.
void Worker(CISThreadFlag* flag, platform::Clock* clock, std::atomic<int>* passes) {
  for (;;) {
    // Read once per pass, so both tests below judge the same status.
    const kISThreadStatus status = flag->Get();
    if (status == kISThreadStopRequest) break;
    if (status == kISThreadIdle || status == kISThreadPause) {
      SleepMilliseconds(*clock, 100);
      continue;
    }
    passes->fetch_add(1);
    SleepMilliseconds(*clock, 1);
  }
  // Written after the loop as the worker's last act, so it replaces the stop request.
  flag->Set(kISThreadFinished);
}

TEST(CISFlagTest, WorkerRunsUntilAskedToStopAndReportsItsEnd) {
  platform::FakeClock clock;
  CISThreadFlag flag;
  std::atomic<int> passes{0};
  CISThread holder;
  holder.Start(Worker, &flag, &clock, &passes);
  flag.Set(kISThreadRun);
  while (passes.load() < 3) std::this_thread::yield();
  // Three passes have been counted by now, which proves that the worker ran before it was asked to
  // stop.
  flag.Set(kISThreadStopRequest);
  // The join comes before the read of the flag; otherwise the stop request could still be there.
  holder.JoinAll();
  EXPECT_EQ(flag.Get(), kISThreadFinished);
}

TEST(SleepTest, NonPositiveDurationsReturnAtOnce) {
  platform::FakeClock clock;
  SleepMilliseconds(clock, 0);
  SleepMilliseconds(clock, -5);
  EXPECT_EQ(clock.SleptMs(), 0u);
  SleepMilliseconds(clock, 250);
  // The total is still exactly 250, so the zero and negative calls added nothing.
  EXPECT_EQ(clock.SleptMs(), 250u);
}

TEST(SdkLogThreadsTest, LinesFromTwoThreadsStayWhole) {
  {
    testing::TempFolder scratch;  // end any open line elsewhere
    SetLogFolder(scratch.Path());
    WriteSdkLog("\n");
  }
  testing::TempFolder folder;
  SetLogFolder(folder.Path());
  auto writer = [](char letter) {
    std::string text(300, letter);
    text += '\n';
    for (int i = 0; i < 100; ++i) WriteSdkLog(text);
  };
  std::thread one(writer, 'a');
  std::thread two(writer, 'b');
  one.join();
  two.join();
  SetLogFolder("");
  std::istringstream log(testing::ReadWholeFile(folder.Path() + "/is_sdk.log"));
  // A line must be one header followed by 300 equal letters. Text from the other thread in the
  // middle, or a second header, breaks the match.
  const std::regex whole(R"(\[[^\]]+\( *\d+\.\d{3}\)\] (a{300}|b{300}))");
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  }
  EXPECT_EQ(lines, 200);
}

TEST(SharedCountersThreadsTest, DefaultNamesAndUnknownCategoriesFromTwoThreads) {
  std::vector<std::string> names[2];
  // Each thread appends to its own vector, so the names need no lock.
  auto work = [&](int index) {
    for (int i = 0; i < 200; ++i) {
      // The ids run from 5000 to 5199 in one thread and from 6000 to 6199 in the other, so they
      // never meet.
      names[index].push_back(CISParamT<int>().name);
      // Unknown ids are entered (switched off) while the other thread does the same.
      EXPECT_FALSE(TrackJob(nullptr, 5000 + index * 1000 + i, i, "src"));
    }
  };
  std::thread one(work, 0);
  std::thread two(work, 1);
  one.join();
  two.join();
  std::set<std::string> unique(names[0].begin(), names[0].end());
  unique.insert(names[1].begin(), names[1].end());
  // Two threads with 200 names each: a smaller set would mean that a default name was given out
  // twice.
  EXPECT_EQ(unique.size(), 400u);
}

}  // namespace
}  // namespace diag
