// ScoreFakeFinger with the stand-in network (it scores darkness: (m + 1) x 50 where m is the mean
// darkness of the confident 2 x 2 maxima), so the crop, the score and the thresholds can be
// checked by hand.
#include "sensor/liveness_net/fake_finger_score.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"
#include "sensor/result_codes.h"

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
      {&white, 4, 500, sensor::kFakeFinger, "threshold 54 exceeds 50"},
      {&black, 5, 1000, 0, "all dark: score 100"},
      {&white, 0, 500, 0, "level 0 passes anything"},
      {&white, -4, 500, 0, "levels below 0 count as 0"},
      {&white, 12, 500, sensor::kFakeFinger, "levels above 5 count as 5"},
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
    EXPECT_EQ(ScoreFakeFinger(*c.model, c.image, c.width, c.height, 1, &score),
              sensor::kFakeFinger);
    EXPECT_EQ(score, 0);
  }
}

// Model files whose weights are large but finite overflow the network's floats: a score of
// +inf, -inf or NaN is no measurement and must be judged fake at every level, and what is
// reported must be defined (no float-to-int conversion out of range).
TEST(ScoreFakeFingerTest, ModelFilesThatOverflowScoreFake) {
  using liveness_net_testing::LayerRecipe;
  using liveness_net_testing::ModelRecipe;
  const auto load = [](const ModelRecipe& recipe) {
    NetworkModel model;
    EXPECT_TRUE(LoadNetworkModelFromText(
        liveness_net_testing::ModelText(recipe, BuiltInNetworkModelKey()), &model));
    return model;
  };
  // The stand-in (darkness, pooled) with both convolutions scaled by 1e30: a dark pixel gives
  // 1e60, beyond float.
  ModelRecipe huge = liveness_net_testing::StandInModel("KXO2");
  huge.layers.front().weights = {1e30f};
  huge.layers.back().weights = {1e30f};
  ModelRecipe negative = huge;
  negative.layers.back().weights = {-1e30f};
  // A horizontal edge filter scaled by 1e30 twice: +inf on the left edge of a dark block, -inf
  // on its right edge, and their mean is NaN.
  ModelRecipe edges;
  edges.version = 7;
  edges.description = "edges";
  LayerRecipe edge;
  edge.kind = 0;
  edge.dims = {1, 3, 1, 1};
  edge.weights = {-1e30f, 0.0f, 1e30f};
  LayerRecipe scale;
  scale.kind = 0;
  scale.dims = {1, 1, 1, 1};
  scale.weights = {1e30f};
  edges.layers = {edge, scale};

  // The darkness overflows to +inf and a last 1 x 1 layer of weight 0 makes every output
  // inf x 0, NaN: no output is a number, so nothing speaks for a live finger.
  ModelRecipe no_number = huge;
  LayerRecipe zero = scale;
  zero.weights = {0.0f};
  no_number.layers.push_back(zero);

  const Bytes black = Square(300, 300, 0, 0, 300);
  const Bytes block = Square(300, 300, 100, 100, 60);
  struct Case {
    ModelRecipe recipe;
    const Bytes* image;
    int score_x10;
    const char* why;
  } cases[] = {
      {huge, &black, std::numeric_limits<int>::max(), "+inf: a black square"},
      {negative, &black, std::numeric_limits<int>::min(), "-inf"},
      {edges, &block, 0, "NaN"},
      {no_number, &black, 0, "every output NaN: not the centre's 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const NetworkModel model = load(c.recipe);
    for (const int level : {1, 3, 5}) {
      int score = -1;
      EXPECT_EQ(ScoreFakeFinger(model, c.image->data(), 300, 300, level, &score),
                sensor::kFakeFinger)
          << "level " << level;
      EXPECT_EQ(score, c.score_x10);
    }
  }
}

}  // namespace
}  // namespace liveness_net
