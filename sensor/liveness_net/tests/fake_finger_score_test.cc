// ScoreFakeFinger with the stand-in network (it scores darkness: (m + 1) x 50 where m is the mean
// darkness of the confident 2 x 2 maxima), so the crop, the score and the thresholds can be
// checked by hand.
#include "sensor/liveness_net/fake_finger_score.h"

#include <gtest/gtest.h>

#include <vector>

#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"

namespace liveness_net {
namespace {

using Bytes = std::vector<uint8_t>;

NetworkModel StandIn() {
  NetworkModel model;
  EXPECT_TRUE(LoadNetworkModelFromText(
      liveness_net_testing::ModelText(liveness_net_testing::StandInModel("KXT2"),
                                      BuiltInNetworkModelKey()),
      &model));
  return model;
}

// A white square with a black block of side `side` from (x, y).
Bytes Square(int width, int height, int x, int y, int side) {
  Bytes image(static_cast<size_t>(width) * height, 255);
  for (int r = y; r < y + side; ++r)
    for (int c = x; c < x + side; ++c) image[static_cast<size_t>(r) * width + c] = 0;
  return image;
}

TEST(ScoreFakeFingerTest, ScoresAndThresholds) {
  const NetworkModel model = StandIn();
  const Bytes white = Square(300, 300, 0, 0, 0);
  const Bytes black = Square(300, 300, 0, 0, 300);
  struct Case {
    const Bytes* image;
    int level;
    int score;
    int result;
    const char* why;
  } cases[] = {
      {&white, 3, 500, 0, "nothing confident: score 50, which threshold 50 does not exceed"},
      {&white, 4, 500, kFakeFingerResult, "threshold 54 exceeds 50"},
      {&black, 5, 1000, 0, "all dark: score 100"},
      {&white, 0, 500, 0, "level 0 passes anything"},
      {&white, -4, 500, 0, "levels below 0 count as 0"},
      {&white, 12, 500, kFakeFingerResult, "levels above 5 count as 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int score = -1;
    EXPECT_EQ(ScoreFakeFinger(model, c.image->data(), 300, 300, c.level, &score), c.result);
    EXPECT_EQ(score, c.score);
    EXPECT_EQ(ScoreFakeFinger(model, c.image->data(), 300, 300, c.level, nullptr), c.result);
  }
}

// The 256 x 160 crop follows the dark centroid and stays inside the square: a small dark block
// in either far corner is inside the crop (score 100), which a fixed crop would miss for one.
TEST(ScoreFakeFingerTest, TheCropFollowsTheDarkCentroid) {
  const NetworkModel model = StandIn();
  for (auto [x, y] : {std::pair{20, 20}, std::pair{250, 250}, std::pair{20, 250}}) {
    SCOPED_TRACE(::testing::Message() << x << ", " << y);
    const Bytes image = Square(300, 300, x, y, 30);
    int score = 0;
    EXPECT_EQ(ScoreFakeFinger(model, image.data(), 300, 300, 5, &score), 0);
    EXPECT_EQ(score, 1000);
  }
  // Sizes that are not multiples of 8, and smaller than the crop.
  const Bytes small = Square(101, 53, 60, 20, 10);
  int score = 0;
  EXPECT_EQ(ScoreFakeFinger(model, small.data(), 101, 53, 5, &score), 0);
  EXPECT_EQ(score, 1000);
}

TEST(ScoreFakeFingerTest, WhatCannotBeScoredIsFake) {
  const NetworkModel good = StandIn();
  NetworkModel version6 = StandIn();
  version6.version = 6;
  // 65 output channels: the evaluation refuses the model.
  NetworkModel wide = StandIn();
  wide.layers[0].dims = {1, 1, 1, 65};
  wide.layers[0].float_weights = std::vector<float>(65, 1.0f);
  wide.layers[0].int16_weights.reset();
  const Bytes black = Square(300, 300, 0, 0, 300);
  struct Case {
    const NetworkModel* model;
    const uint8_t* image;
    int width, height;
    const char* why;
  } cases[] = {
      {&version6, black.data(), 300, 300, "not version 7"},
      {&wide, black.data(), 300, 300, "a refused evaluation never reads as live"},
      {&good, nullptr, 300, 300, "no image"},
      {&good, black.data(), 7, 300, "narrower than 8"},
      {&good, black.data(), 300, 0, "no rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int score = -1;
    EXPECT_EQ(ScoreFakeFinger(*c.model, c.image, c.width, c.height, 1, &score), kFakeFingerResult);
    EXPECT_EQ(score, 0);
  }
}

}  // namespace
}  // namespace liveness_net
