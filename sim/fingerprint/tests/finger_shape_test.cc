/*
 * Fits random finger outlines into images from 96 x 96 to 2048 x 1200 and checks their size and
 * position over 20 seeds each. Small images limit the finger by a share of their sides, large ones
 * by fixed pixel sizes.
 */
#include "sim/fingerprint/finger_shape.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sim::fingerprint {
namespace {

TEST(FingerShapeTest, FingersKeepANaturalSizeWhateverTheImage) {
  struct Case {
    int width;
    int height;
    const char* reason;
  } cases[] = {
      {96, 96, "small sensor: part of a finger fills it"},
      {400, 480, "typical optical scanner"},
      {1000, 1000, "large platen: a natural finger with background"},
      {2048, 1200, "largest image"},
  };
  for (const Case& c : cases) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      Random random(seed);
      const FingerShape shape = FingerShape::Fitted(c.width, c.height, random);
      // 500 dpi: 150 to 190 pixels are 7.6 to 9.7 mm.
      EXPECT_LE(shape.half_width(), std::min(190.0, 0.45 * c.width)) << c.reason;
      // At width 96 the half width must lie between 36.48 and 43.2, at 400 between 150 and 180,
      // and from 423 upwards between 150 and 190.
      EXPECT_GE(shape.half_width(), std::min(150.0, 0.38 * c.width)) << c.reason;
      EXPECT_LE(shape.top_height(), std::min(230.0, 0.45 * c.height)) << c.reason;
      EXPECT_TRUE(shape.Contains(shape.centre())) << c.reason;
      EXPECT_NEAR(shape.centre().x, c.width / 2.0, 0.03 * c.width + 1) << c.reason;
      // The tip stays inside the image; the finger may run out at the bottom.
      EXPECT_GT(shape.centre().y - shape.top_height(), 0.0) << c.reason;
      // One pixel beyond the tip or the side must already be outside, which ties `Contains` to the
      // reported dimensions.
      EXPECT_FALSE(shape.Contains({shape.centre().x, shape.centre().y - shape.top_height() - 1}));
      EXPECT_FALSE(shape.Contains({shape.centre().x + shape.half_width() + 1, shape.centre().y}));
    }
  }
}

}  // namespace
}  // namespace sim::fingerprint
