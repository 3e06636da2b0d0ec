/*
 * Exercises a frame stream that keeps just the newest frame, first from one thread and then with a
 * producer and a consumer running together. Each frame carries a tag, and its size or fill value
 * is tied to that tag, so a stale or mixed frame can be told from the right one. Pushing replaces
 * a frame not yet taken, and popping again without a new push reports that nothing is new.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "diag/common/is_stream.h"
#include "diag/common/result_codes.h"

namespace diag {
namespace {

CISImage Frame(int width, int height, unsigned char value, int tag) {
  CISImage frame(width, height);
  frame.Fill(value);
  frame.SetTags(tag, 0);
  return frame;
}

TEST(CISStreamTest, PushAndPopSequences) {
  CISFrameStream stream;
  EXPECT_EQ(stream.RingLength(), 1);
  // Starts with a size and a cleared resizable flag, so the checks below prove that even an
  // unsuccessful Pop replaces both.
  CISImage out(3, 3);
  out.SetResizable(false);
  EXPECT_EQ(stream.Pop(out), kISErrNoMoreItems);  // nothing yet: an empty frame
  EXPECT_EQ(out.Width(), 0);
  EXPECT_TRUE(out.Resizable());

  struct Step {
    int push_tag;  // 0: no push before the pop
    int expected_result;
    int expected_tag;
  };
  const Step steps[] = {
      {1, kISOk, 1},              // one push, one pop
      {0, kISErrNoMoreItems, 1},  // no new frame: the previous one again
      {2, kISOk, 2},              //
      {3, kISOk, 3},              // (two pushes before this pop: see below)
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.push_tag);
    if (s.push_tag == 3) {
      ASSERT_EQ(stream.Push(Frame(4, 2, 50, 99)), kISOk);  // overwritten
    }
    if (s.push_tag != 0) {
      // The width follows from the tag: tag 3 gives 8 columns, while the overwritten frame 99 has
      // 4.
      ASSERT_EQ(stream.Push(Frame(5 + s.push_tag, 3, 10, s.push_tag)), kISOk);
    }
    EXPECT_EQ(stream.Pop(out), s.expected_result);
    EXPECT_EQ(out.TagA(), s.expected_tag);
    EXPECT_EQ(out.Width(), 5 + s.expected_tag);  // frames of any size pass
    EXPECT_EQ(stream.LastResult(), s.expected_result);
  }
  EXPECT_EQ(stream.Pop(out), kISErrNoMoreItems);
  EXPECT_EQ(out.TagA(), 3);
}

TEST(CISStreamTest, ConsumerHoldingTheAccessLockTakesTheLatest) {
  CISFrameStream stream;
  stream.Push(Frame(2, 2, 7, 1));
  // The push is done before the lock is taken; TakeLatest and the read of Latest both happen while
  // it is held.
  std::lock_guard lock(stream.AccessLock());
  EXPECT_EQ(stream.TakeLatest(), kISOk);
  EXPECT_EQ(stream.Latest().Row(1)[1], 7);
  EXPECT_EQ(stream.TakeLatest(), kISErrNoMoreItems);
}

TEST(CISStreamTest, ReleasedStreamRefusesPushesUntilAllocatedAgain) {
  CISFrameStream stream;
  stream.Free();
  EXPECT_EQ(stream.RingLength(), 0);
  EXPECT_EQ(stream.Push(Frame(2, 2, 1, 1)), kISErrStreamMemory);
  CISImage out;
  EXPECT_EQ(stream.Pop(out), kISErrNoMoreItems);
  stream.Allocate();
  EXPECT_EQ(stream.Push(Frame(2, 2, 1, 1)), kISOk);
  EXPECT_EQ(stream.Pop(out), kISOk);
}

TEST(CISStreamTest, ConsumerSeesWholeFramesInOrderFromAProducerThread) {
  CISFrameStream stream;
  // Staying below 256 gives every frame its own fill value.
  constexpr int kFrames = 200;
  std::thread producer([&] {
    for (int n = 1; n <= kFrames; ++n) {
      stream.Push(Frame(16 + n % 3, 8, static_cast<unsigned char>(n), n));
    }
  });
  CISImage out;
  int last = 0;
  // Frames may be skipped, yet the loop still ends: nothing is pushed after frame 200, so nothing
  // can overwrite it.
  while (last < kFrames) {
    if (stream.Pop(out) != kISOk) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_GT(out.TagA(), last);  // never an older frame
    last = out.TagA();
    // Frame 200 is 18 wide and frame 199 is 17, so a size left from a neighbouring frame is
    // caught.
    ASSERT_EQ(out.Width(), 16 + last % 3);
    for (int i = 0; i < out.Height(); ++i) {
      for (int j = 0; j < out.Width(); ++j) ASSERT_EQ(out.Row(i)[j], last % 256);
    }
  }
  producer.join();
}

}  // namespace
}  // namespace diag
