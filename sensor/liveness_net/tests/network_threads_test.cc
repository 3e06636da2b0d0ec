// Evaluations share a model read-only; the model key is a locked process setting.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/thread.h"
#include "sensor/liveness_net/network_evaluation.h"
#include "sensor/liveness_net/network_model.h"
#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"

namespace liveness_net {
namespace {

TEST(NetworkThreadsTest, TwoEvaluationsOfOneModelAgreeWithOne) {
  const auto bytes = liveness_net_testing::BuildContainer(
      liveness_net_testing::DefaultTableModel(7, liveness_net_testing::WeightType::kInt16, 9));
  NetworkModel model;
  ASSERT_TRUE(ParseNetworkModelFromMemory(bytes.data(), int32_t(bytes.size()), &model));
  const int w = 32, h = 24;
  std::mt19937 random(1);
  std::uniform_real_distribution<float> darkness(0.0f, 1.0f);
  std::vector<float> input(size_t(w) * h);
  for (float& v : input) v = darkness(random);

  // Runs on both threads at once: it only reads the captured input and model, while the output and
  // its size are local to the call. RunNetwork() takes the input size through out_w and out_h and
  // returns the output size there, to which the buffer is then cut.
  const auto evaluate = [&](ConvolutionPath path) {
    std::vector<float> output(input.size());
    int out_w = w, out_h = h;
    EXPECT_TRUE(RunNetwork(input.data(), output.data(), &out_w, &out_h, model, {path}));
    output.resize(size_t(out_w) * out_h);
    return output;
  };
  // Each path is compared with its own result from a single thread, not with the other path, whose
  // sums may round differently.
  const std::vector<float> blas_alone = evaluate(ConvolutionPath::kBlas);
  const std::vector<float> reference_alone = evaluate(ConvolutionPath::kReference);
  // Both threads run both paths, in opposite orders, so the library's products overlap with
  // each other and with the reference loops.
  std::vector<float> blas[2], reference[2];
  {
    // The comparisons below rely on both threads having ended when this block closes. Thread a
    // writes index 0 and b index 1, so the results need no lock.
    platform::Thread a, b;
    a.Start([&](std::stop_token) {
      blas[0] = evaluate(ConvolutionPath::kBlas);
      reference[0] = evaluate(ConvolutionPath::kReference);
    });
    b.Start([&](std::stop_token) {
      reference[1] = evaluate(ConvolutionPath::kReference);
      blas[1] = evaluate(ConvolutionPath::kBlas);
    });
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(blas[i], blas_alone) << "thread " << i;
    EXPECT_EQ(reference[i], reference_alone) << "thread " << i;
  }
}

TEST(NetworkThreadsTest, KeyReplacementIsSeenWhole) {
  ModelKey other{};
  // The built-in key is ASCII text, so 0xA5 differs from it in every byte and a mix of the two
  // keys matches neither.
  other.fill(0xA5);
  const ModelKey built_in = BuiltInNetworkModelKey();
  bool torn = false;
  {
    platform::Thread writer, reader;
    writer.Start([&](std::stop_token) {
      for (int i = 0; i < 2000; ++i) {
        ReplaceNetworkModelKey(other);
        ResetNetworkModelKey();
      }
    });
    reader.Start([&](std::stop_token) {
      for (int i = 0; i < 2000; ++i) {
        // Compares one copy with both keys, since two separate calls could fall on either side of
        // a replacement.
        const ModelKey key = NetworkModelKey();
        if (key != other && key != built_in) torn = true;
      }
    });
  }
  EXPECT_FALSE(torn);
  EXPECT_EQ(NetworkModelKey(), built_in);
}

}  // namespace
}  // namespace liveness_net
