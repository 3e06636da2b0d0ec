/*
 * Runs identifications, verifications and aborts from several threads and checks that each call
 * still gives the answer its own inputs call for. The abort tests that need a running
 * identification start it on a runner thread and park it inside the clock's on_read callback, with
 * a pair of latches marking the moment. The main thread then acts on a handle, opens the second
 * latch and joins the runner before it looks at the results. Most cases run through both the
 * single-thread and the two-thread call.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "engine/match/matcher_pool.h"
#include "engine/match/qvm_api.h"
#include "engine/match/tests/qvm_test_support.h"

namespace engine::testing {
namespace {

using IdentifyFn = int (*)(void*, const uint8_t*, int, const uint8_t* const*, const int*, int, int,
                           int*);

constexpr int kLongTimeout =
    1000000;  // long enough never to run out; makes the pass read the clock

// Both calls share one signature, so an abort test can put each through the same steps; the name
// labels failures.
struct Scenario {
  IdentifyFn identify;
  const char* name;
};
const Scenario kScenarios[] = {{QVM_Identify, "single thread"}, {QVM_IdentifyMT, "two threads"}};

// Returns the call's status and leaves the position in index. The view holds only pointers into
// the gallery's byte vectors, so the gallery must outlive the call unchanged.
int RunIdentify(IdentifyFn identify, void* handle, const Bytes& probe, const GalleryView& view,
                int timeout, int* index) {
  return identify(handle, probe.data(), static_cast<int>(probe.size()), view.pointers.data(),
                  view.sizes.data(), view.count(), timeout, index);
}

// The two-thread pass must give the answer QVM_Identify gives, whichever
// thread gets there first. In both galleries the calling thread reaches a
// verdict at sorted position 2 (a second mate; a template it refuses) while
// the worker is still scoring the mate at position 1, which comes first.
TEST(QvmIdentifyMtTest, AnswerDoesNotDependOnThreadTiming) {
  const TemplateTrio t = MakeTrio(25);
  Bytes malformed = MakeStrangers(1, 25)[0];
  malformed[0] = 0x47;  // six-byte records: refused by the intake
  struct Case {
    std::vector<Bytes> gallery;  // equal key bytes: sorted in the caller's order
    const char* why;
  };
  const Case cases[] = {
      {{t.stranger, t.mate, t.mate}, "two mates: the first in key order"},
      {{t.stranger, t.mate, malformed}, "a malformed template after the mate"},
  };
  for (const Case& c : cases) {
    const GalleryView view(c.gallery);
    Matcher m;
    // -7 is neither a gallery position nor the -1 of a run without a match, so an index left
    // unwritten shows up.
    int expected = -7;
    ASSERT_EQ(RunIdentify(QVM_Identify, m.get(), t.reference, view, 0, &expected), QVM_OK) << c.why;
    ASSERT_EQ(expected, 1) << c.why;
    // The thread timing differs from run to run, so one pass alone would prove little.
    for (int run = 0; run < 20; ++run) {
      int index = -7;
      EXPECT_EQ(RunIdentify(QVM_IdentifyMT, m.get(), t.reference, view, 0, &index), QVM_OK)
          << c.why << ", run " << run;
      EXPECT_EQ(index, expected) << c.why << ", run " << run;
    }
  }
}

TEST(QvmAbortTest, AbortFromAnotherThreadStopsARunningIdentification) {
  const TemplateTrio t = MakeTrio(21);
  const std::vector<Bytes> strangers = MakeStrangers(60, 21);
  const GalleryView view(strangers);
  for (const Scenario& s : kScenarios) {
    // The default step of 0 keeps the time at 1000 however often it is read, so holding the runner
    // uses up none of the timeout.
    SteppingClock clock;
    Matcher m(clock);
    // A latch cannot be reset, so each scenario needs a new pair.
    std::latch reached(1), aborted(1);
    // The third look at the clock comes after the second candidate; hold the
    // identification there until the abort has been requested.
    clock.on_read = [&](int reads) {
      // The read count is atomic, so exactly one read sees 3 even when two threads share the
      // clock; a second count_down would take the latch below zero.
      if (reads == 3) {
        reached.count_down();
        aborted.wait();
      }
    };
    int index = 0, code = 0;
    std::thread runner(
        [&] { code = RunIdentify(s.identify, m.get(), t.reference, view, kLongTimeout, &index); });
    // An abort requested before the identification has started would not stop it.
    reached.wait();
    EXPECT_EQ(QVM_AbortIdentify(m.get()), QVM_OK);
    aborted.count_down();
    // The runner writes code and index without a lock; the join makes them readable here.
    runner.join();
    EXPECT_EQ(code, QVM_ERR_MATCH_ABORTED) << s.name;
    EXPECT_EQ(index, -1) << s.name;
  }
}

TEST(QvmAbortTest, AbortSurvivesALaterIdentificationOnTheSameHandle) {
  const TemplateTrio t = MakeTrio(22);
  const std::vector<Bytes> strangers = MakeStrangers(40, 22);
  const GalleryView view(strangers);
  const std::vector<Bytes> small = {t.stranger, t.mate};
  const GalleryView small_view(small);
  for (const Scenario& s : kScenarios) {
    SteppingClock clock;
    Matcher m(clock);
    std::latch reached(1), released(1);
    clock.on_read = [&](int reads) {
      // Both identifications share this clock and its count. Testing for equality lets later reads
      // through; if the second identification waited here too, the main thread could never reach
      // the release.
      if (reads == 3) {
        reached.count_down();
        released.wait();
      }
    };
    int index = 0, code = 0;
    std::thread runner(
        [&] { code = RunIdentify(s.identify, m.get(), t.reference, view, kLongTimeout, &index); });
    reached.wait();
    ASSERT_EQ(QVM_AbortIdentify(m.get()), QVM_OK);
    // A second identification starting after the abort is not stopped by
    // it, and must not swallow it either.
    int later_index = -7;
    EXPECT_EQ(RunIdentify(s.identify, m.get(), t.reference, small_view, 0, &later_index), QVM_OK)
        << s.name;
    EXPECT_EQ(later_index, 1) << s.name;
    // Released only now, so the second identification ran from start to end while the first was
    // still under way.
    released.count_down();
    runner.join();
    EXPECT_EQ(code, QVM_ERR_MATCH_ABORTED) << s.name << ": the abort was lost";
  }
}

TEST(QvmAbortTest, AbortBeforeTheStartDoesNotStopTheNextIdentification) {
  const TemplateTrio t = MakeTrio(23);
  std::vector<Bytes> gallery = MakeStrangers(6, 23);
  // Six strangers take positions 0 to 5, which puts the mate at 6.
  gallery.push_back(t.mate);
  const GalleryView view(gallery);
  for (const Scenario& s : kScenarios) {
    Matcher m;
    ASSERT_EQ(QVM_AbortIdentify(m.get()), QVM_OK);
    int index = 0;
    EXPECT_EQ(RunIdentify(s.identify, m.get(), t.reference, view, kLongTimeout, &index), QVM_OK);
    EXPECT_EQ(index, 6) << s.name;
  }
}

TEST(QvmConcurrencyTest, ManyThreadsMatchOnOneHandle) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  Matcher m;
  std::vector<TemplateTrio> trios;
  std::vector<std::vector<Bytes>> galleries;
  for (int k = 0; k < kThreads; ++k) {
    trios.push_back(MakeTrio(100 + k));
    std::vector<Bytes> gallery = MakeStrangers(8, 200 + k);
    // The mate's position differs by thread, from 2 for thread 0 to 5 for thread 3, so an answer
    // that strayed between threads is noticed.
    gallery.insert(gallery.begin() + 2 + k, trios[k].mate);
    galleries.push_back(std::move(gallery));
  }
  // Sized before the threads start; each thread writes only its own element, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    // k is copied because the loop goes on changing it; the rest outlives the threads, which are
    // joined below.
    threads.emplace_back([&, k] {
      const TemplateTrio& t = trios[k];
      const GalleryView view(galleries[k]);
      for (int round = 0; round < kRounds; ++round) {
        int index = -1, verified = -1;
        // Adds 1 for a wrong status or a wrong position. The || finishes the call before index is
        // read.
        failures[k] += RunIdentify(QVM_Identify, m.get(), t.reference, view, 0, &index) != QVM_OK ||
                       index != 2 + k;
        failures[k] += RunIdentify(QVM_IdentifyMT, m.get(), t.reference, view, kLongTimeout,
                                   &index) != QVM_OK ||
                       index != 2 + k;
        failures[k] +=
            QVM_Verify(m.get(), t.reference.data(), static_cast<int>(t.reference.size()),
                       t.mate.data(), static_cast<int>(t.mate.size()), &verified) != QVM_OK ||
            verified != 1;
        failures[k] += QVM_Verify(m.get(), t.reference.data(), static_cast<int>(t.reference.size()),
                                  t.stranger.data(), static_cast<int>(t.stranger.size()),
                                  &verified) != QVM_OK ||
                       verified != 0;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(failures[k], 0) << "thread " << k;
  EXPECT_GE(MatcherProcess::Instance().PoolSize(), 1u);
  // The threads make 4 x 3 x 4 = 48 calls, yet the pool may hold at most 4 + 2 = 6: its size must
  // not grow with the number of calls.
  EXPECT_LE(MatcherProcess::Instance().PoolSize(), static_cast<size_t>(kThreads) + 2);
}

TEST(QvmConcurrencyTest, TwoHandlesAbortIndependently) {
  const TemplateTrio t = MakeTrio(24);
  const std::vector<Bytes> strangers = MakeStrangers(30, 24);
  const GalleryView view(strangers);
  SteppingClock clock;
  Matcher first(clock), second;
  std::latch reached(1), released(1);
  clock.on_read = [&](int reads) {
    if (reads == 3) {
      reached.count_down();
      released.wait();
    }
  };
  int code = 0, index = 0;
  std::thread runner([&] {
    code = RunIdentify(QVM_IdentifyMT, first.get(), t.reference, view, kLongTimeout, &index);
  });
  reached.wait();
  ASSERT_EQ(QVM_AbortIdentify(second.get()), QVM_OK);
  released.count_down();
  runner.join();
  EXPECT_EQ(code, QVM_OK) << "an abort on another handle does not stop this one";
  // The gallery holds only strangers, so a finished run also reports -1; the status is what tells
  // it from an aborted one.
  EXPECT_EQ(index, -1);
}

}  // namespace
}  // namespace engine::testing
