/*
 * Checks the built-in model texts in three ways: they load with the expected version, description
 * and layer count, they equal what the model builder writes, and they score flat images by
 * darkness. ScoreOfUniformImage does the scoring by running the network and mapping the averaged
 * output to a score.
 */
#include "sensor/liveness_net/built_in_models.h"

#include <gtest/gtest.h>

#include <vector>

#include "sensor/liveness_net/network_evaluation.h"
#include "sensor/liveness_net/network_model.h"
#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"

namespace liveness_net {
namespace {

const char* const kCodes[] = {"KXT", "KXO2", "KXT2"};

// Scores a uniform image the way the sensors do: darkness in, mean of confident values out.
float ScoreOfUniformImage(const NetworkModel& model, int pixel) {
  const int w = 64, h = 48;
  std::vector<float> input(size_t(w) * h, 1.0f - float(pixel) / 255.0f);
  std::vector<float> output(input.size());
  int out_w = w, out_h = h;
  EXPECT_TRUE(RunNetwork(input.data(), output.data(), &out_w, &out_h, model));
  // The single 2 x 2 max-pool halves 64 x 48 to 32 x 24.
  EXPECT_EQ(out_w, w / 2);
  EXPECT_EQ(out_h, h / 2);
  const float m = MeanOfConfidentValues(output.data(), out_w, out_h, 0.0f, 0.1f, 1.0f);
  return (m + 1.0f) * 50.0f;
}

TEST(BuiltInModelsTest, StandInsLoadAsVersion7WithTheirCode) {
  for (const char* code : kCodes) {
    NetworkModel model;
    ASSERT_TRUE(LoadNetworkModelFromText(BuiltInModelText(code), &model)) << code;
    EXPECT_EQ(model.version, 7) << code;
    EXPECT_TRUE(model.DescriptionContains(code)) << code;
    EXPECT_TRUE(model.DescriptionContains("stand-in")) << code;
    EXPECT_EQ(model.LayerCount(), 4) << code;
  }
  // An unknown code gives an empty text, even one that is a prefix of "KXO2".
  EXPECT_TRUE(BuiltInModelText("KXO").empty());
}

TEST(BuiltInModelsTest, TextsAreWhatTheBuilderWrites) {
  for (const char* code : kCodes) {
    const std::string expected = liveness_net_testing::ModelText(
        liveness_net_testing::StandInModel(code), BuiltInNetworkModelKey());
    // Whole texts can be compared because the weights, key and IV are all fixed.
    EXPECT_EQ(BuiltInModelText(code), expected) << code;
  }
}

TEST(BuiltInModelsTest, StandInsScoreDarknessOnly) {
  // Pinned behaviour of the untrained stand-ins: the score follows how dark the image is, so
  // any dark enough image passes, fake or not.
  for (const char* code : kCodes) {
    NetworkModel model;
    ASSERT_TRUE(LoadNetworkModelFromText(BuiltInModelText(code), &model));
    EXPECT_EQ(ScoreOfUniformImage(model, 255), 50.0f) << code << ": white gives no evidence";
    EXPECT_EQ(ScoreOfUniformImage(model, 0), 100.0f) << code << ": black scores highest";
    // Darkness is 1 - 51 / 255 = 0.8, and (0.8 + 1) * 50 = 90, up to float rounding.
    EXPECT_NEAR(ScoreOfUniformImage(model, 51), 90.0f, 1e-3f) << code;
    // Darkness is about 0.059, below the 0.1 margin, so the mean falls back to 0 and the score to
    // 50.
    EXPECT_EQ(ScoreOfUniformImage(model, 240), 50.0f) << code << ": inside the margin";
  }
}

}  // namespace
}  // namespace liveness_net
