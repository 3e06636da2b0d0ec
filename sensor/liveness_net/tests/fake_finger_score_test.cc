// Scoring a finished image: the window around the dark centroid, the score scale and the
// level thresholds.
#include "sensor/liveness_net/fake_finger_score.h"

#include <gtest/gtest.h>

#include <vector>

#include "sensor/liveness_net/network_model.h"
#include "sensor/liveness_net/testing/network_model_builder.h"

namespace liveness_net {
namespace {

// One 1 x 1 convolution of `weight`: the output is the darkness times the weight.
NetworkModel OneByOneModel(float weight, int version = 7) {
  liveness_net_testing::ModelRecipe recipe;
  recipe.version = version;
  recipe.description = "KXO2 one by one";
  liveness_net_testing::LayerRecipe layer;
  layer.kind = 0;
  layer.dims = {1, 1, 1, 1};
  layer.weights = {weight};
  recipe.layers = {layer};
  const auto bytes = liveness_net_testing::BuildContainer(recipe);
  NetworkModel model;
  EXPECT_TRUE(ParseNetworkModelFromMemory(bytes.data(), static_cast<int32_t>(bytes.size()), &model));
  return model;
}

TEST(ScoreFakeFinger, ScoresAndLevels) {
  constexpr int kW = 315, kH = 265;
  const std::vector<uint8_t> white(kW * kH, 255), black(kW * kH, 0);
  const struct {
    const char* name;
    float weight;
    int version;
    const std::vector<uint8_t>& image;
    int level;
    int score;
    int result;
  } cases[] = {
      {"white: no confident output, 50; on the level-3 threshold is live", 1.0f, 7, white, 3, 500,
       0},
      {"white at level 5 (58)", 1.0f, 7, white, 5, 500, kFakeFinger},
      {"black: darkness 1, 100", 1.0f, 7, black, 5, 1000, 0},
      {"negated darkness: 0", -1.0f, 7, black, 1, 0, kFakeFinger},
      {"level beyond 5 counts as 5", 1.0f, 7, white, 9, 500, kFakeFinger},
      {"level 0 never judges fake", -1.0f, 7, black, 0, 0, 0},
      {"version 6 scores 0", 1.0f, 6, black, 1, 0, kFakeFinger},
  };
  for (const auto& c : cases) {
    const NetworkModel model = OneByOneModel(c.weight, c.version);
    int score = -1;
    EXPECT_EQ(ScoreFakeFinger(model, c.image.data(), kW, kH, c.level, &score), c.result) << c.name;
    EXPECT_EQ(score, c.score) << c.name;
  }
  EXPECT_EQ(FakeFingerThreshold(-1), 0);
  EXPECT_EQ(FakeFingerThreshold(3), 50);
  const NetworkModel model = OneByOneModel(1.0f);
  EXPECT_EQ(ScoreFakeFinger(model, nullptr, kW, kH, 1, nullptr), kFakeFinger) << "no image";
  EXPECT_EQ(ScoreFakeFinger(model, white.data(), 4, 4, 1, nullptr), kFakeFinger)
      << "too small for a window";
}

}  // namespace
}  // namespace liveness_net
