// The device-free image work of the type-4 model.
#include "sensor/type4/type4_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sensor::type4 {
namespace {

// The cubic-convolution kernel with a = -0.75, in real arithmetic.
double Kernel(double x) {
  const double a = -0.75;
  x = std::abs(x);
  // Both pieces give 0 at x = 1, so the kernel has no jump where they meet.
  if (x <= 1) return (a + 2) * x * x * x - (a + 3) * x * x + 1;
  if (x < 2) return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
  return 0;
}

TEST(Type4Cubic, WeightsFollowTheKernelForEveryFraction) {
  for (int t = 0; t < 128; ++t) {
    const std::array<int, 4> w = CubicWeights(t);
    const double f = t / 128.0;
    // The four taps lie at -1, 0, 1 and 2 around a point at f, hence these distances. For t = 64
    // they are 1.5, 0.5, 0.5 and 1.5, with kernel values -0.09375 and 0.59375; times 256 that is
    // the -24 and 152 expected below.
    const double expected[4] = {Kernel(1 + f), Kernel(f), Kernel(1 - f), Kernel(2 - f)};
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(w[i], expected[i] * 256, 1.0) << "t=" << t << " i=" << i;
  }
  EXPECT_EQ(CubicWeights(64), (std::array<int, 4>{-24, 152, 152, -24}));
  EXPECT_EQ(CubicWeights(0), (std::array<int, 4>{0, 256, 0, 0}));
}

TEST(Type4Deinterlace, TakesOddPixelsOfEvenRowsInverted) {
  std::vector<uint8_t> frame(kFrameBytes);
  // The row term keeps rows apart. Seven times two rows of 640 is 8960, a multiple of 256, so
  // without it all even rows would be alike and a read from the wrong one would pass.
  for (int i = 0; i < kFrameBytes; ++i) frame[i] = static_cast<uint8_t>(i * 7 + (i / kFrameWidth));
  // Deinterlace also overwrites the frame with 2 x 2 blocks, so the expected values must come from
  // a copy.
  const std::vector<uint8_t> original = frame;
  std::vector<uint8_t> half(kHalfBytes);
  Deinterlace(frame.data(), half.data());
  for (int r : {0, 1, 119, 239}) {
    for (int c : {0, 5, 319}) {
      const uint8_t v = 255 - original[2 * r * kFrameWidth + 2 * c + 1];
      EXPECT_EQ(half[r * kHalfWidth + c], v);
      for (int dy : {0, 1}) {
        for (int dx : {0, 1}) EXPECT_EQ(frame[(2 * r + dy) * kFrameWidth + 2 * c + dx], v);
      }
    }
  }
}

TEST(Type4Correction, FixedLeavesTheLastRowsAndCalibratedWritesAll) {
  const std::vector<uint8_t> half(kHalfBytes, 90);
  std::vector<uint8_t> image(kImageBytes);
  CorrectFixed(half.data(), image.data());
  for (int j = 0; j < kImageWidth; ++j) {
    // The image started as zeros, so the 200 here was put there by CorrectFixed itself.
    EXPECT_EQ(image[318 * kImageWidth + j], 200) << j;
    EXPECT_EQ(image[319 * kImageWidth + j], 200) << j;
  }
  EXPECT_EQ(image[160 * kImageWidth + 144], 90) << "a flat half image stays flat";
  CorrectCalibrated(half.data(), 319, image.data());
  for (int i = 0; i < kImageHeight; ++i) {
    int written = 0;
    // 200 is the background, so a pixel with another value counts as written; the masked corners
    // at 210 count too.
    for (int j = 0; j < kImageWidth; ++j) written += image[i * kImageWidth + j] != 200;
    EXPECT_EQ(written, kImageWidth) << "row " << i;
  }
  EXPECT_EQ(image[319 * kImageWidth + 0], 210) << "masked corner";
  EXPECT_EQ(image[319 * kImageWidth + 287], 210) << "masked corner";
  EXPECT_NE(image[0], 200);
  // An offset far outside the half image writes nothing and reads nothing.
  CorrectCalibrated(half.data(), 65535, image.data());
  // The previous call left a written pixel here, so 200 also shows that each call resets the image
  // first.
  EXPECT_EQ(image[160 * kImageWidth + 144], 200);
}

TEST(Type4FingerTest, FlatFrameHasNoTexture) {
  const std::vector<uint8_t> frame(kFrameBytes, 128);
  const FingerTest t = RunFingerTest(frame.data(), 100, 7);
  // With no textured window at all, the textured mean reads 255.
  EXPECT_EQ(t.flat_count, 9);
  EXPECT_EQ(t.textured_mean, 255);
  EXPECT_EQ(t.variances[4], 0);
  EXPECT_FALSE(t.holds) << "even the most sensitive level allows at most seven";
}

TEST(Type4FingerTest, AdaptiveThresholdAndWindowStatistics) {
  // Stripes of 60 and 180 everywhere: mean 120, variance 3600, 1.4% bright
  // pixels (none), no zeros, bottom band half dark.
  std::vector<uint8_t> frame(kFrameBytes);
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) frame[y * kFrameWidth + x] = (x / 2) % 2 ? 180 : 60;
  }
  // The threshold of 400 lies far below the variance of 3600, so all windows count as textured and
  // their mean is that of the stripes.
  const FingerTest t = RunFingerTest(frame.data(), 100, 2);
  EXPECT_EQ(t.threshold, 100 * 4) << "no bright pixels: h = 1 x 4";
  EXPECT_EQ(t.means[0], 120);
  EXPECT_EQ(t.variances[0], 3600);
  EXPECT_EQ(t.flat_count, 0);
  EXPECT_EQ(t.textured_mean, 120);
  EXPECT_TRUE(t.holds);
  // Base 1000 x 4 is above the variance: every window flat.
  EXPECT_FALSE(RunFingerTest(frame.data(), 1000, 2).holds);
}

TEST(Type4Exposure, DefaultsFromCalibration) {
  struct Case {
    bool calibrated;
    int value0, exposure;
  };
  // Value 230 appears with and without calibration: 195 against 190 shows that the flag decides
  // whether the value is used. Exposure is not proportional to low values, as 100 still gives 184.
  for (const Case& c :
       {Case{true, 230, 195}, Case{true, 256, 216}, Case{true, 100, 184}, Case{false, 230, 190}}) {
    EXPECT_EQ(DefaultExposure(c.calibrated, c.value0), c.exposure) << c.value0;
  }
}

// Builds a result in which all windows are alike. Only means, variances and the verdict are set,
// so the exposure tests must not depend on other fields.
FingerTest Windows(int mean, int variance, bool holds = true) {
  FingerTest t;
  t.means.fill(mean);
  t.variances.fill(variance);
  t.holds = holds;
  return t;
}

TEST(Type4Exposure, StepsByTextureMean) {
  struct Case {
    int mean, gain;
    int exposure_after, gain_after, state;
  };
  // Exposure starts at 190 and moves by 16 with a gain step of 4, or by 24 with a gain step of 8
  // for means further out. At gain 52 or 68 a step outwards leaves both values alone and the state
  // becomes 0.
  const Case cases[] = {
      {70, 60, 166, 52, -1}, {90, 60, 174, 56, -1}, {130, 60, 190, 60, 0}, {170, 60, 206, 64, 1},
      {200, 60, 214, 68, 1}, {70, 52, 190, 52, 0},  // the gain floor: nothing changes
      {200, 68, 190, 68, 0},
  };
  for (const Case& c : cases) {
    ExposureState s;
    s.gain = c.gain;
    s.bright_frames = 1;  // this frame makes it 2
    ExposureStep(Windows(c.mean, 400), 195, &s);
    EXPECT_EQ(s.exposure, c.exposure_after) << c.mean << "/" << c.gain;
    EXPECT_EQ(s.gain, c.gain_after) << c.mean << "/" << c.gain;
    EXPECT_EQ(s.state, c.state) << c.mean << "/" << c.gain;
  }
  // The first textured frame only counts; the state stays undecided.
  ExposureState first;
  EXPECT_FALSE(ExposureStep(Windows(70, 400), 195, &first));
  EXPECT_EQ(first.state, 2);
  // An empty bright sensor returns to the defaults.
  ExposureState empty;
  // Both values start away from their defaults so that the reset shows. Exposure must return to
  // the 195 passed in, not to the 190 a new state holds.
  empty.exposure = 150;
  empty.gain = 52;
  EXPECT_TRUE(ExposureStep(Windows(230, 10, false), 195, &empty));
  EXPECT_EQ(empty.exposure, 195);
  EXPECT_EQ(empty.gain, 60);
  EXPECT_EQ(empty.state, 0);
}

TEST(Type4Sharpen, FlatStaysAndEdgesSteepen) {
  std::vector<uint8_t> image(kImageBytes, 100);
  Sharpen(image.data());
  EXPECT_EQ(image[1000], 100);
  // The first pass left the image flat at 100, so raising the right half makes a clean step
  // between columns 143 and 144.
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 144; x < kImageWidth; ++x) image[y * kImageWidth + x] = 200;
  }
  Sharpen(image.data());
  // Left of the edge: n = 9, f = 100, s = 600 + 600: g = -300, v = (900 - 150) / 9.
  EXPECT_EQ(image[100 * kImageWidth + 143], 83);
  // Right of the edge the sum is 300 + 1200 = 1500, so g = 1800 - 1500 = 300 and v = (1800 + 150)
  // / 9 = 216.67, cut to 216.
  EXPECT_EQ(image[100 * kImageWidth + 144], 216);
  EXPECT_EQ(image[0], 100) << "corner: clipped neighbourhood";
}

}  // namespace
}  // namespace sensor::type4
