// The type-6 image steps without a device: the fusion member with its corner whitening, the
// preview's exposure sweep and the fake-finger verdict.
#include "sensor/type6/image_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "imaging/fusion_workspace.h"
#include "imaging/image_processor.h"
#include "sensor/type6/frame_tests.h"

namespace sensor::type6 {
namespace {

using Image = std::vector<uint8_t>;

TEST(WhitenCorners, BrightensTheBottomCornersOnly) {
  Image image(kImageBytes, 0);
  WhitenCorners(image.data(), kImageWidth, kImageHeight);
  const auto at = [&](int r, int c) {
    return int{image[static_cast<size_t>(r) * kImageWidth + c]};
  };
  EXPECT_EQ(at(353, 0), 240);
  EXPECT_EQ(at(353, 314), 240);
  EXPECT_EQ(at(353, 23), 240) << "f = 2 x (1 - 23 / 46) = 1";
  EXPECT_EQ(at(353, 46), 0) << "46 columns in: f = 0";
  EXPECT_EQ(at(0, 0), 34) << "top corner: 240 x 2 x (1 - 353 / 380)";
  EXPECT_EQ(at(177, 157), 0);
  Image white(kImageBytes, 255);
  WhitenCorners(white.data(), kImageWidth, kImageHeight);
  EXPECT_EQ(white, Image(kImageBytes, 255)) << "never darkens";
}

// A smooth background, a frame with a dark disc and stripes (a finger), both 315 x 354.
struct Scene {
  Image background = Image(kImageBytes);
  Image frame = Image(kImageBytes);
  Scene() {
    for (int y = 0; y < kImageHeight; ++y) {
      for (int x = 0; x < kImageWidth; ++x) {
        const size_t i = static_cast<size_t>(y) * kImageWidth + x;
        background[i] = static_cast<uint8_t>(200 + (x + y) / 40);
        const double r = std::hypot(x - 157.0, y - 177.0);
        frame[i] = r < 120 ? static_cast<uint8_t>(((x / 4) % 2) ? 60 : 150) : background[i];
      }
    }
  }
};

TEST(FuseFrames, OddWidthKeepsTheLastColumn) {
  const Scene s;
  sensor::imaging::FusionWorkspace workspace;
  for (const FuseCoefficients& k : {FuseCoefficients{}, FuseCoefficients{0.8f, 0.4f, 0.02f}}) {
    Image out(kImageBytes, 255);
    ASSERT_TRUE(FuseFrames(s.background.data(), s.frame.data(), s.frame.data(), out.data(),
                           kImageHeight, kImageWidth, k, 1, workspace));
    int unchanged = 0, dark_inside = 0;
    for (int y = 0; y < kImageHeight; ++y) {
      unchanged += out[static_cast<size_t>(y) * kImageWidth + 314] == 255;
      dark_inside += out[static_cast<size_t>(y) * kImageWidth + 157] < 128;
    }
    EXPECT_EQ(unchanged, kImageHeight) << "column 314 is never written and stays 255";
    EXPECT_GT(dark_inside, 50) << "the ridges come through";
  }
}

TEST(FuseFrames, WithoutBrightPixelsTheRangeIsOne) {
  // Small frames (no row below 84 at half resolution) far darker than their background: no
  // corrected pixel is bright, so the bright level is undefined and every range R is 1. The
  // detail term is then limited to +-1 level: the result stays within 1 of the detail-free one.
  constexpr int kW = 64, kH = 64;
  Image background(kW * kH, 255), frame(kW * kH);
  for (int i = 0; i < kW * kH; ++i) frame[static_cast<size_t>(i)] = (i % 7) * 3;
  sensor::imaging::FusionWorkspace workspace;
  Image with_detail(kW * kH, 255), without(kW * kH, 255);
  ASSERT_TRUE(FuseFrames(background.data(), frame.data(), frame.data(), with_detail.data(), kH, kW,
                         {0, 1.0f, 0}, 1, workspace));
  EXPECT_EQ(workspace.levels().bright, 255.0f) << "no sample";
  ASSERT_TRUE(FuseFrames(background.data(), frame.data(), frame.data(), without.data(), kH, kW,
                         {0, 0, 0}, 1, workspace));
  for (size_t i = 0; i < with_detail.size(); ++i)
    ASSERT_LE(std::abs(with_detail[i] - without[i]), 1) << i;
}

TEST(ProcessFrame, NeedsTheOxel2Output) {
  sensor::imaging::CImageProcessor processor;  // "trefflite": 433 x 300
  Image raw(kFrameBytes, 100), out(kImageBytes, 7);
  EXPECT_FALSE(ProcessFrame(processor, raw.data(), out.data()));
  EXPECT_EQ(out, Image(kImageBytes, 7)) << "untouched";
  ASSERT_TRUE(processor.SelectProfile("oxel2"));
  EXPECT_TRUE(ProcessFrame(processor, raw.data(), out.data()));
  EXPECT_EQ(out[static_cast<size_t>(177) * kImageWidth + 157], 100) << "a flat frame stays flat";
  EXPECT_TRUE(ProcessPreviewFrame(processor, raw.data(), out.data()));
}

TEST(FakeVerdict, ThresholdsAndHalves) {
  const struct {
    int level, upper, lower, upper_result, lower_result, expected;
  } cases[] = {
      {9, 600, 500, 0, 0, -221},                             // level 5 (58) judges 55.0 fake
      {5, 600, 500, 0, 0, -221},    {4, 600, 500, 0, 0, 0},  // 54 does not
      {-3, 0, 0, 0, 0, 0},                                   // level 0: threshold 0
      {4, 541, 540, 0, 0, 0},                                // 1081 / 2 = 540 -> 54.0: not below 54
      {4, 539, 540, 0, 0, -221},                             // 1079 / 2 = 539 -> 53.9
      {4, 900, 900, -221, 0, -221}, {4, 900, 900, 0, -221, -221},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FakeVerdict(c.level, c.upper, c.lower, c.upper_result, c.lower_result), c.expected)
        << c.level << " " << c.upper << " " << c.lower;
  EXPECT_EQ(FakeThreshold(9), 58);
  EXPECT_EQ(FakeThreshold(1), 38);
}

Image PreviewImage(uint8_t low, uint8_t high) {
  Image image(kImageBytes, low);
  image[static_cast<size_t>(100) * kImageWidth + 100] = high;
  return image;
}

TEST(PreviewSweep, WhiteThenBlackThenSteps) {
  PreviewSweep sweep;
  int status = -1, done = 0, exposure = 300;
  const Image mid = PreviewImage(100, 140);     // h 120, m 40
  const Image white = PreviewImage(230, 255);   // h 242.5, m 25
  const Image black = PreviewImage(0, 30);      // h 15, m 30
  const Image flat_black = PreviewImage(5, 7);  // h 6, m 2
  sweep.Step(mid.data(), &status, &done, &exposure);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(exposure, 300) << "nothing before white was seen";
  sweep.Step(white.data(), &status, &done, &exposure);
  EXPECT_EQ(status, 255);
  EXPECT_TRUE(sweep.white_seen);
  // Black not seen yet and a mid-grey, low-contrast image: the exposure drops to 2.
  status = -1;
  sweep.Step(mid.data(), &status, &done, &exposure);
  EXPECT_EQ(exposure, 2);
  sweep.Step(black.data(), &status, &done, &exposure);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(sweep.black_seen);
  // Both seen: a white image changes nothing on the first three calls, then lowers by 2.
  sweep.steps = 0;
  exposure = 200;
  for (int call = 0; call < 3; ++call) sweep.Step(white.data(), &status, &done, &exposure);
  EXPECT_EQ(exposure, 200);
  sweep.Step(white.data(), &status, &done, &exposure);
  EXPECT_EQ(exposure, 198);
  for (int call = 0; call < 4; ++call) sweep.Step(black.data(), &status, &done, &exposure);
  EXPECT_EQ(exposure, 200) << "one counter for both directions";
  EXPECT_EQ(done, 0);
  sweep.Step(flat_black.data(), &status, &done, &exposure);
  EXPECT_EQ(done, 1) << "a flat black image ends the sweep";
  sweep.Reset();
  EXPECT_FALSE(sweep.white_seen);
  EXPECT_FALSE(sweep.black_seen);
}

}  // namespace
}  // namespace sensor::type6
