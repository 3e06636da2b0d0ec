// The four-frame liveness features of the multi-exposure set.
#include "sensor/type5/liveness_features.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sensor/type5/frame_geometry.h"

namespace sensor::type5 {
namespace {

using Image = std::vector<uint8_t>;

// Four raw frames that start as one flat value, so a test changes only the frames it is about.
// Computing overwrites b, c and d with differences, so a Set gives meaningful features once and
// each case builds its own.
struct Set {
  Image a, b, c, d;
  explicit Set(uint8_t value)
      : a(kRawSize, value), b(kRawSize, value), c(kRawSize, value), d(kRawSize, value) {}
  LivenessFeatures Compute() {
    // The map starts at 99, so the expected values must hold without a cleared map.
    Image map(kLivenessMapSize, 99);
    LivenessFeatures f;
    // EXPECT, because a failing ASSERT returns void and cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(ComputeLivenessFeatures(a.data(), b.data(), c.data(), d.data(), map.data(),
                                        kRawWidth, kRawHeight, 420, &f));
    return f;
  }
};

TEST(LivenessFeaturesTest, FourIdenticalFramesGiveTheDefaultBounds) {
  for (uint8_t value : {uint8_t{0}, uint8_t{128}, uint8_t{255}}) {
    Set set(value);
    const LivenessFeatures f = set.Compute();
    EXPECT_EQ(f.gain_ratio, 1.0);
    EXPECT_EQ(f.rows_above_profile, 0);
    EXPECT_EQ(f.c_median, 6);
    EXPECT_EQ(f.c_95th, 6);
    EXPECT_EQ(f.d_median, 5);
    EXPECT_EQ(f.d_95th, 5);
    EXPECT_EQ(f.angle_start, 0);
    EXPECT_EQ(f.angle_end, 1020);
    EXPECT_EQ(f.magnitude_start, 0);
    EXPECT_EQ(f.magnitude_end, 1020);
    EXPECT_EQ(f.box_fill, 0);
    // B, C and D now hold their (zero) differences; A is untouched.
    EXPECT_EQ(set.b, Image(kRawSize, 0));
    EXPECT_EQ(set.d, Image(kRawSize, 0));
    EXPECT_EQ(set.a, Image(kRawSize, value));
  }
}

TEST(LivenessFeaturesTest, APeakAt254PutsBothDPercentilesPastTheEnd) {
  Set set(255);
  // With A white, D' = 255 - D: half the pixels 254, half 255, so the triple around 254 is the
  // largest (the one around 253 holds only the 254s).
  for (size_t i = 0; i < set.d.size(); ++i) set.d[i] = i % 2 ? 1 : 0;
  const LivenessFeatures f = set.Compute();
  // 259 is the peak at 254 plus 5. It exceeds 255, so these fields cannot index a 256-entry table
  // unchecked.
  EXPECT_EQ(f.d_median, 259);
  EXPECT_EQ(f.d_95th, 259);
}

TEST(LivenessFeaturesTest, GainRatioIgnoresCDifferencesNearTheEnds) {
  // Products are divided by 256 per pixel, dropping the remainder, before they are summed. C' 6
  // with B' 100 gives 600 / 256 = 2 over 10000 / 256 = 39, about 0.051 instead of 0.06. All pixels
  // are alike, so their number cancels out.
  struct Case {
    const char* why;
    uint8_t c_difference;  // C' of every pixel
    uint8_t b_difference;  // B'
    double ratio;
  } cases[] = {
      {"C' 5 is ignored: no pairs, ratio 1", 5, 100, 1.0},
      {"C' 250 is ignored too", 250, 100, 1.0},
      {"C' 6 counts", 6, 100, double((6 * 100) / 256) / double((100 * 100) / 256)},
      {"C' 249 counts", 249, 200, double((249 * 200) / 256) / double((200 * 200) / 256)},
      {"B' 0 leaves SYY 0 with SXY 0", 100, 0, 1.0},
      {"B' 10 with C' 20: SXY 0 with SYY 0 gives 1", 20, 10, 1.0},
      {"B' 16 with C' 6: SXY 0, SYY 1 per pixel", 6, 16, 0.0},
  };
  for (const Case& c : cases) {
    Set set(0);
    // A is white so that any difference fits: a B' of 100 is stored as 155 in B.
    std::fill(set.a.begin(), set.a.end(), 255);
    std::fill(set.b.begin(), set.b.end(), 255 - c.b_difference);
    std::fill(set.c.begin(), set.c.end(), 255 - c.c_difference);
    EXPECT_DOUBLE_EQ(set.Compute().gain_ratio, c.ratio) << c.why;
  }
}

TEST(LivenessFeaturesTest, RefusesMissingBuffersAndEmptySizes) {
  Image a(64, 1), map(kLivenessMapSize);
  LivenessFeatures f;
  // A marker value: a refused call must leave it in place.
  f.box_fill = 42;
  EXPECT_FALSE(
      ComputeLivenessFeatures(a.data(), nullptr, a.data(), a.data(), map.data(), 8, 8, 0, &f));
  EXPECT_FALSE(
      ComputeLivenessFeatures(a.data(), a.data(), a.data(), a.data(), map.data(), 0, 8, 0, &f));
  EXPECT_EQ(f.box_fill, 42);
  // Frames smaller than every window: nothing sampled, nothing read outside.
  Image b(64, 1), c(64, 1), d(64, 1);
  // A successful call writes to B, C and D, so they need buffers of their own here.
  EXPECT_TRUE(
      ComputeLivenessFeatures(a.data(), b.data(), c.data(), d.data(), map.data(), 8, 8, 0, &f));
  EXPECT_EQ(f.angle_end, 1020);
}

}  // namespace
}  // namespace sensor::type5
