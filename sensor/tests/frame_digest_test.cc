#include "sensor/frame_digest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sensor/readout_watch.h"

namespace sensor {
namespace {

// A frozen sensor is told by equal digests of two frames in a row: the same
// pixels give the same digest, and a frame that differs from the last in one
// pixel (the least a live sensor's noise changes), anywhere, or in its
// length, gives another.
TEST(FrameDigestTest, TheSameFrameAgainMatchesAndOnePixelOfChangeDoesNot) {
  std::vector<uint8_t> frame(640 * 480 + 5);  // a camera frame, and a tail past the digest's words
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 37) >> 3);
  const uint64_t digest = FrameDigest(frame);
  EXPECT_EQ(FrameDigest(std::vector<uint8_t>(frame)), digest);
  for (const size_t at :
       {size_t{0}, size_t{7}, size_t{8}, frame.size() / 2, frame.size() - 6, frame.size() - 1}) {
    std::vector<uint8_t> noisy = frame;
    noisy[at] ^= 1;
    EXPECT_NE(FrameDigest(noisy), digest) << "pixel " << at;
  }
  EXPECT_NE(FrameDigest(std::span(frame).first(frame.size() - 1)), digest);
}

// A run of readouts: the first has none before it, a repeat is a hung
// sensor's, any change a live one's; a restart begins a new run.
TEST(ReadoutWatchTest, EachReadoutIsComparedWithTheOneBeforeItInItsRun) {
  using Bytes = std::vector<uint8_t>;
  const Bytes a = {1, 2, 3}, b = {1, 2, 4};
  ReadoutWatch watch;
  EXPECT_EQ(watch.Read(a), ReadoutWatch::kFirst);
  EXPECT_EQ(watch.Read(a), ReadoutWatch::kRepeated);
  EXPECT_EQ(watch.Read(b), ReadoutWatch::kChanged);
  EXPECT_EQ(watch.Read(a), ReadoutWatch::kChanged) << "only the readout just before counts";
  watch.Restart();
  EXPECT_EQ(watch.Read(a), ReadoutWatch::kFirst) << "a new run: nothing before it";
  EXPECT_EQ(watch.Read(a), ReadoutWatch::kRepeated);
}

}  // namespace
}  // namespace sensor
