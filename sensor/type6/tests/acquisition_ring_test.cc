// The type-6 acquisition ring on its own: its slots start zeroed, each ring publishes and hands
// out on its own index, and a thread that does not start leaves no run flag behind.
#include "sensor/type6/acquisition_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/thread_start_refusal.h"

namespace sensor::type6 {
namespace {

constexpr size_t kPair = 64, kFrame = 32;

TEST(AcquisitionRingTest, EverySlotStartsZeroed) {
  AcquisitionRing ring(kPair, kFrame);
  for (int slot = 0; slot < AcquisitionRing::kSlots; ++slot) {
    EXPECT_TRUE(
        std::all_of(ring.Pair(slot), ring.Pair(slot) + kPair, [](uint8_t b) { return b == 0; }))
        << "pair " << slot;
    EXPECT_TRUE(
        std::all_of(ring.Frame(slot), ring.Frame(slot) + kFrame, [](uint8_t b) { return b == 0; }))
        << "frame " << slot;
  }
}

// A preview publishes frames only: the pair ring has nothing new, and what each reader hands out
// is its own ring's newest slot.
TEST(AcquisitionRingTest, EachRingHasItsOwnPublishedIndex) {
  AcquisitionRing ring(kPair, kFrame);
  std::fill(ring.Frame(3), ring.Frame(3) + kFrame, uint8_t{7});
  ring.PublishFrame(3);
  EXPECT_EQ(ring.frame_index(), 3);
  EXPECT_EQ(ring.index(), -1);
  EXPECT_FALSE(ring.HasNew()) << "no pair was published";
  std::vector<uint8_t> pair(kPair, 1), frame(kFrame, 1);
  EXPECT_EQ(ring.CopyNewestPair(pair.data()), 0);
  EXPECT_EQ(ring.CopyNewestFrame(frame.data()), 1);
  EXPECT_EQ(frame, std::vector<uint8_t>(kFrame, 7));
  EXPECT_EQ(ring.CopyNewestFrame(frame.data()), 0) << "handed out already";

  ring.Pair(3)[0] = 9;
  ring.PublishPair(3);
  EXPECT_TRUE(ring.HasNew()) << "the frame ring's hand-out is not the pair ring's";
  EXPECT_EQ(ring.CopyNewestPair(pair.data()), 1);
  EXPECT_EQ(pair[0], 9);
  ring.Empty();
  EXPECT_EQ(ring.index(), -1);
  EXPECT_EQ(ring.frame_index(), -1);
}

TEST(AcquisitionRingTest, AStartIsRefusedWhileAThreadRunsOrWhenTheSystemRefusesIt) {
  AcquisitionRing ring(kPair, kFrame);
  std::atomic<int> ran{0};
  const auto loop = [&](std::stop_token stop) {
    ++ran;
    while (!stop.stop_requested()) std::this_thread::yield();
  };
  {
    platform::ThreadStartRefusal refusal("ring-");
    EXPECT_FALSE(ring.Start(loop, "ring-test"));
    EXPECT_FALSE(ring.Running()) << "no run flag without a thread";
    EXPECT_EQ(refusal.refused(), 1);
  }
  ASSERT_TRUE(ring.Start(loop, "ring-test"));
  EXPECT_TRUE(ring.Running());
  EXPECT_FALSE(ring.Start(loop, "ring-test")) << "one thread at a time";
  ring.Stop();
  EXPECT_FALSE(ring.Running());
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace sensor::type6
