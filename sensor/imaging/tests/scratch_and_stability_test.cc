// The frame-pair models' scratch slots and the frame-stability check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/frame_stability.h"
#include "sensor/imaging/scratch_slots.h"

namespace sensor::imaging {
namespace {

// Checks when ScratchSlots allocates, reuses and releases memory, and how the frame-stability
// functions judge pairs of images. The slot tests follow allocation_count, which buffers and row
// arrays share, to tell a reused block from a new one. The stability tests compare synthetic ridge
// images: FrameCorrelationPercent gives the similarity, and IsFrameStable sets it against a
// threshold of 60.
TEST(ScratchSlotsTest, EqualAndSmallerRequestsReuseTheBuffer) {
  ScratchSlots slots(34);
  uint8_t* first = slots.GetScratchBuffer(3, 1000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(slots.BufferSize(3), 1000u);
  EXPECT_EQ(slots.allocation_count(), 1u);
  // A streamed frame asks for the same sizes again: it must get the same memory.
  EXPECT_EQ(slots.GetScratchBuffer(3, 1000), first);
  EXPECT_EQ(slots.GetScratchBuffer(3, 10), first);
  EXPECT_EQ(slots.allocation_count(), 1u);
  EXPECT_EQ(slots.BufferSize(3), 1000u);

  // One byte more than the slot holds forces a new allocation. The addresses are not compared,
  // because an allocator may return the same one again.
  ASSERT_NE(slots.GetScratchBuffer(3, 1001), nullptr);
  EXPECT_EQ(slots.BufferSize(3), 1001u);
  EXPECT_EQ(slots.allocation_count(), 2u);
}

TEST(ScratchSlotsTest, RowArraysAreSlotsOfTheirOwn) {
  ScratchSlots slots(34);
  uint8_t** rows = slots.GetScratchRowArray(3, 496);
  ASSERT_NE(rows, nullptr);
  // The size counts row pointers, not bytes. Buffer 3 stays empty, as the same index names a
  // separate slot for each kind.
  EXPECT_EQ(slots.RowArraySize(3), 496u);
  EXPECT_EQ(slots.BufferSize(3), 0u);
  EXPECT_EQ(slots.GetScratchRowArray(3, 496), rows);
  EXPECT_EQ(slots.allocation_count(), 1u);
}

TEST(ScratchSlotsTest, RequestsOutsideTheSlotsGiveNothing) {
  ScratchSlots slots(34);
  EXPECT_EQ(slots.GetScratchBuffer(-1, 10), nullptr);
  // 34 slots have the indices 0 to 33, so 34 is the first one outside.
  EXPECT_EQ(slots.GetScratchBuffer(34, 10), nullptr);
  EXPECT_EQ(slots.GetScratchRowArray(34, 10), nullptr);
  // The slot exists, but a request for zero bytes gives null and is not counted as an allocation.
  EXPECT_EQ(slots.GetScratchBuffer(0, 0), nullptr);
  EXPECT_EQ(slots.BufferSize(34), 0u);
  EXPECT_EQ(slots.allocation_count(), 0u);
  ScratchSlots none(0);
  EXPECT_EQ(none.GetScratchBuffer(0, 10), nullptr);
}

TEST(ScratchSlotsTest, ReleaseEmptiesEverySlot) {
  ScratchSlots slots(4);
  ASSERT_NE(slots.GetScratchBuffer(0, 64), nullptr);
  ASSERT_NE(slots.GetScratchRowArray(3, 8), nullptr);
  slots.Release();
  EXPECT_EQ(slots.BufferSize(0), 0u);
  EXPECT_EQ(slots.RowArraySize(3), 0u);
  ASSERT_NE(slots.GetScratchBuffer(0, 64), nullptr);
  // Release does not reset the count: two allocations before it and one after make three.
  EXPECT_EQ(slots.allocation_count(), 3u);
}

constexpr int kWidth = 352, kHeight = 496;

// Ridges of period 9 across the image, like a finger's.
std::vector<uint8_t> Ridges(int shift) {
  // The values run from 28 to 228, so they fit a byte without clipping. A shift of 9 would give
  // the same picture again.
  std::vector<uint8_t> image(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      image[size_t(y) * kWidth + x] =
          static_cast<uint8_t>(128 + 100 * std::sin(2 * M_PI * (x + y + shift) / 9.0));
  return image;
}

TEST(FrameStabilityTest, StillFramesAreStableAndAMovedFingerIsNot) {
  const std::vector<uint8_t> ridges = Ridges(0);
  const std::vector<uint8_t> white(ridges.size(), 255), grey(ridges.size(), 90);
  // least and most are inclusive bounds on the percentage, and stable is the expected answer at a
  // threshold of 60. The moved ridges may reach 59 at most, just under it: a shift of 4 in a
  // period of 9 is 160 degrees, a correlation near -94 percent, and a shift of 2 is 80 degrees,
  // near 17.
  struct Case {
    const char* why;
    std::vector<uint8_t> first, second;
    int64_t least, most;
    int stable;
  } cases[] = {
      // The deviations are truncated square roots, so their product can fall short of the
      // variance: an image with itself may give a little over 100.
      {"an image with itself", ridges, ridges, 100, 102, 1},
      {"two uniform images have no deviation", white, grey, 100, 100, 1},
      {"a uniform and a textured image", white, ridges, 100, 100, 1},
      {"ridges moved by half a period", ridges, Ridges(4), -100, 59, 0},
      {"ridges moved by two pixels", ridges, Ridges(2), -100, 59, 0},
  };
  for (const Case& c : cases) {
    const int64_t r = FrameCorrelationPercent(c.first.data(), c.second.data(), kWidth, kHeight);
    EXPECT_GE(r, c.least) << c.why;
    EXPECT_LE(r, c.most) << c.why;
    EXPECT_EQ(IsFrameStable(c.first.data(), c.second.data(), 60, kWidth, kHeight), c.stable)
        << c.why;
  }
}

TEST(FrameStabilityTest, OnlyTheCentralWindowCounts) {
  std::vector<uint8_t> a = Ridges(0), b = a;
  // Everything outside rows 124..371 and columns 88..263 may change freely.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (y < 124 || y >= 372 || x < 88 || x >= 264) b[size_t(y) * kWidth + x] = 0;
  // The image's value with itself is the yardstick rather than a plain 100, since the rounding of
  // the deviations can lift it slightly above that.
  const int64_t self = FrameCorrelationPercent(a.data(), a.data(), kWidth, kHeight);
  EXPECT_EQ(FrameCorrelationPercent(a.data(), b.data(), kWidth, kHeight), self);
  // This patch of 40 x 40 lies wholly inside the window of 176 x 248, so about 4 percent of the
  // counted pixels change and the correlation must drop.
  for (int y = 200; y < 240; ++y)
    for (int x = 150; x < 190; ++x) b[size_t(y) * kWidth + x] = 0;
  EXPECT_LT(FrameCorrelationPercent(a.data(), b.data(), kWidth, kHeight), self);
}

TEST(FrameStabilityTest, TinyOrMissingImagesCountAsStill) {
  const uint8_t pixel[1] = {7};
  EXPECT_EQ(FrameCorrelationPercent(pixel, pixel, 1, 1), 100);
  // A missing first image gives 1, the same answer as for a still pair, so callers cannot tell the
  // two apart from the result.
  EXPECT_EQ(IsFrameStable(nullptr, pixel, 60, 1, 1), 1);
}

}  // namespace
}  // namespace sensor::imaging
