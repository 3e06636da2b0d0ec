/*
 * Checks the grey-level steps that set a finger apart from its lit background: the per-pixel
 * difference image, levelling and stretching a frame against a background, and estimating that
 * background from a frame with a finger on it. Frames are flat byte vectors of kRawBytes, uniform
 * or simply patterned, so the expected levels follow from short sums. Levelling and normalising
 * both rewrite the frame they are given, so the tests restore it from a copy before using it
 * again.
 */
#include "sensor/type3/frame_contrast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "sensor/type3/geometry_maps.h"

namespace sensor::type3 {
namespace {

using Frame = std::vector<uint8_t>;
Frame Filled(uint8_t v) { return Frame(kRawBytes, v); }

// With d = background - pixel, a pixel from 30 to 70 levels darker becomes pixel + (255 -
// background) * (70 - d) / 40, truncated: 177.5 gives 177 and 48.75 gives 48. Below 30 the result
// is 255, so the output jumps from 255 to 225 between d = 29 and d = 30.
TEST(DifferenceFrame, RampsBetween30And70LevelsDarker) {
  struct Case {
    int pixel, background, expected;
  } cases[] = {
      {220, 200, 255},               // brighter
      {200, 200, 255},               // equal
      {171, 200, 255},               // 29 darker: still background
      {170, 200, 225},               // 30 darker: p + 255 - g
      {150, 200, 177},               // 50 darker: 150 + 55 * 20 / 40
      {130, 200, 130},               // 70 darker: kept
      {129, 200, 129},               // 71 darker: kept
      {0, 255, 0},     {0, 60, 48},  // 60 darker: 0 + 195 * 10 / 40
  };
  Frame out(kRawBytes);
  for (const Case& c : cases) {
    const Frame frame = Filled(c.pixel), background = Filled(c.background);
    DifferenceFrame(frame.data(), background.data(), out.data());
    // The first and last pixels together show that the whole buffer was covered.
    EXPECT_EQ(out.front(), c.expected) << c.pixel << " on " << c.background;
    EXPECT_EQ(out.back(), c.expected) << c.pixel << " on " << c.background;
  }
}

TEST(NormalizeToBackground, FrameEqualToItsBackgroundLevelsToTheMean) {
  Frame background(kRawBytes);
  for (int i = 0; i < kRawBytes; ++i) background[i] = static_cast<uint8_t>(150 + (i % 7) * 10);
  long long sum = 0;
  for (uint8_t v : background) sum += v;
  // The truncated integer mean, which is what background_mean is expected to hold.
  const int c = static_cast<int>(sum / kRawBytes);

  Frame frame = background;
  // The background varies from 150 to 210, yet every pixel must land on the one mean level: a
  // frame that matches its background has no uneven light left after levelling.
  const LevelledFrame levelled = LevelAgainstBackground(frame.data(), background.data());
  EXPECT_EQ(levelled.background_mean, c);
  EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [c](uint8_t v) { return v == c; }));
  EXPECT_EQ(levelled.histogram[c], kRawBytes);
  EXPECT_EQ(levelled.smallest, c);
  EXPECT_EQ(levelled.largest, c);

  // Nothing to stretch (high point = low point): white, without dividing.
  frame = background;
  NormalizeToBackground(frame.data(), background.data());
  EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](uint8_t v) { return v == 255; }));
}

TEST(NormalizeToBackground, StretchesBetweenTheTailPoints) {
  // Thirds at 100, 150 and 200 (and a few brighter pixels that level to c)
  // on a flat background of 200.
  const Frame background = Filled(200);
  Frame frame(kRawBytes);
  for (int i = 0; i < kRawBytes; ++i)
    frame[i] = static_cast<uint8_t>(i < kRawBytes / 3 ? 100 : i < 2 * kRawBytes / 3 ? 150 : 200);
  frame[0] = 250;
  const Frame original = frame;
  // On a flat background of 200, levelling keeps 100, 150 and 200 and pulls the single 250 down to
  // 200. The stretch then maps v to (v - low) * (255 - low) / (high - low) + low + 0.5, truncated,
  // with low = 100 and high = 200. A level of 200 gives 255.5 and so 255.
  NormalizeToBackground(frame.data(), background.data());
  EXPECT_EQ(frame[0], 255);
  EXPECT_EQ(frame[1], 100);              // the low point keeps its level
  EXPECT_EQ(frame[kRawBytes / 2], 178);  // 50 * 155 / 100 + 100 + 0.5
  EXPECT_EQ(frame.back(), 255);

  // Dark tails: the low point is the first level past 306 pixels.
  frame = original;
  // 300 pixels at level 10 do not pass the 306, but the 100 at level 20 bring the running count to
  // 400, so 20 becomes the low point.
  std::fill(frame.begin(), frame.begin() + 300, 10);
  std::fill(frame.begin() + 300, frame.begin() + 400, 20);
  const LevelledFrame levelled = LevelAgainstBackground(frame.data(), background.data());
  const std::array<uint8_t, 256> table = StretchTable(levelled);
  EXPECT_EQ(table[10], 10);  // below the low point of 20: kept
  EXPECT_EQ(table[20], 20);
  EXPECT_EQ(table[200], 255);
  // 90 * 235 / 180 = 117.5, and adding 20.5 gives 138.
  EXPECT_EQ(table[110], static_cast<uint8_t>(90.0f * 235 / 180 + 20 + 0.5f));
}

// The estimate works on 8 x 8 blocks. Ridges repeat every four rows, so a block contains both
// levels and its maximum is the lit 190. A single bright block in the middle of darker ones is
// dropped, so a lone glare spot does not count as background.
TEST(EstimateFingerBackground, RecoversTheLitBackgroundUnderAFinger) {
  struct Case {
    const char* name;
    std::function<uint8_t(int x, int y)> pixel;
    uint8_t expected;
  } cases[] = {
      {"flat", [](int, int) { return uint8_t{180}; }, 180},
      {"ridges every 4 rows", [](int, int y) { return uint8_t(y % 4 < 2 ? 60 : 190); }, 190},
      {"one lit block",
       [](int x, int y) { return uint8_t(x / 8 == 40 && y / 8 == 30 ? 250 : 100); }, 100},
  };
  Frame out(kRawBytes), scratch(kRawBytes);
  for (const Case& c : cases) {
    Frame frame(kRawBytes);
    for (int y = 0; y < kRawHeight; ++y) {
      for (int x = 0; x < kRawWidth; ++x) frame[y * kRawWidth + x] = c.pixel(x, y);
    }
    EstimateFingerBackground(frame.data(), out.data(), scratch.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](uint8_t v) { return v == c.expected; }))
        << c.name;
    EXPECT_TRUE(std::all_of(scratch.begin(), scratch.end(), [&](uint8_t v) {
      return v == c.expected;
    })) << c.name;
  }
}

TEST(EstimateFingerBackground, OuterRingKeepsItsMaximum) {
  Frame frame(kRawBytes, 100), out(kRawBytes), scratch(kRawBytes);
  // One bright column eight pixels high is enough to set the maximum of its block.
  for (int y = 0; y < 8; ++y) frame[y * kRawWidth] = 240;  // top-left corner block
  EstimateFingerBackground(frame.data(), out.data(), scratch.data());
  EXPECT_EQ(scratch[0], 240);
  // The diagonal neighbour block stays at 100: scratch holds the block levels before smoothing,
  // laid out like a full frame, while out holds the smoothed result.
  EXPECT_EQ(scratch[8 * kRawWidth + 8], 100);
  EXPECT_GT(out[0], 100);  // smoothed in
}

}  // namespace
}  // namespace sensor::type3
