/*
 * Tests the network evaluation from its single steps up to whole models. The steps are called
 * directly on small planes whose results can be worked out by hand, while whole models run through
 * Evaluate, which wraps RunNetwork and can select the convolution path. Two yardsticks are used: a
 * literal loop written here for Convolve2D, and the reference path for the BLAS path. Random
 * planes and weights come from fixed seeds, so a failure repeats.
 */
#include "sensor/liveness_net/network_evaluation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "sensor/liveness_net/testing/network_model_builder.h"

namespace liveness_net {
namespace {

using liveness_net_testing::BuildContainer;
using liveness_net_testing::ModelRecipe;
using liveness_net_testing::WeightType;

NetworkModel Parsed(const ModelRecipe& recipe) {
  const auto bytes = BuildContainer(recipe);
  NetworkModel model;
  // A failed parse is recorded but does not stop the test, so the caller still gets a model back.
  EXPECT_TRUE(ParseNetworkModelFromMemory(bytes.data(), int32_t(bytes.size()), &model));
  return model;
}

std::vector<float> RandomPlane(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> darkness(0.0f, 1.0f);
  std::vector<float> plane(size_t(width) * height);
  for (float& v : plane) v = darkness(random);
  return plane;
}

struct Evaluation {
  bool ok = false;
  int width = 0;
  int height = 0;
  std::vector<float> output;
};

Evaluation Evaluate(const NetworkModel& model, const std::vector<float>& input, int width,
                    int height, ConvolutionPath path = ConvolutionPath::kBlas) {
  Evaluation e;
  // The fill of -99 is far from the values the tests expect, so an output that was not written
  // shows up.
  e.output.assign(input.size(), -99.0f);
  e.width = width;
  e.height = height;
  e.ok = RunNetwork(input.data(), e.output.data(), &e.width, &e.height, model, {path});
  // RunNetwork takes the input size through width and height and leaves the output size there, so
  // the buffer is cut to the real map. After a refusal that sets both to 0 the output is empty.
  e.output.resize(size_t(e.width) * e.height);
  return e;
}

// The convolution exactly as written: a bounds test per tap, the sum of one output value in
// kernel order, then added to the output.
std::vector<float> LiteralConvolution(const std::vector<float>& in, int w, int h,
                                      const std::vector<float>& kernel, int kw, int kh, int sx,
                                      int sy) {
  // Starts at 0.25, like the output handed to Convolve2D, so that a convolution that overwrites
  // its output instead of adding to it fails the comparison.
  std::vector<float> out(size_t(w / sx) * (h / sy), 0.25f);
  for (int r = 0; r < h / sy; ++r) {
    for (int c = 0; c < w / sx; ++c) {
      float s = 0.0f;
      for (int ky = 0; ky < kh; ++ky) {
        for (int kx = 0; kx < kw; ++kx) {
          // The kernel is anchored at kw / 2 and kh / 2 in integer division: nine taps reach from
          // -4 to +4, but four reach from -2 to +1.
          const int y = r * sy + ky - kh / 2, x = c * sx + kx - kw / 2;
          const float v = y >= 0 && y < h && x >= 0 && x < w ? in[size_t(y) * w + x] : 0.0f;
          // Float addition depends on its order, so the taps are summed apart from the output and
          // in this order; the test demands equal bits.
          s += kernel[size_t(ky) * kw + kx] * v;
        }
      }
      out[size_t(r) * (w / sx) + c] += s;
    }
  }
  return out;
}

TEST(Convolve2DTest, MatchesTheLiteralSumBitForBit) {
  struct Case {
    int width, height, kernel_width, kernel_height, sx, sy;
  };
  // These include even kernel sizes, a kernel larger than its plane (11 x 13 on 7 x 5) and strides
  // that leave a remainder: 9 x 8 with steps 3 and 2 gives 3 x 4, while 7 x 5 stays whole at step
  // 1.
  const Case kCases[] = {
      {17, 13, 1, 9, 1, 1}, {17, 13, 9, 1, 1, 1}, {17, 13, 3, 3, 1, 1}, {16, 12, 5, 2, 2, 3},
      {7, 5, 11, 13, 1, 1}, {9, 8, 4, 4, 3, 2},   {1, 1, 1, 1, 1, 1},   {5, 4, 1, 1, 5, 4},
  };
  std::mt19937 random(5);
  std::uniform_real_distribution<float> weight(-1.0f, 1.0f);
  for (const Case& c : kCases) {
    const std::vector<float> input = RandomPlane(c.width, c.height, 11);
    std::vector<float> kernel(size_t(c.kernel_width) * c.kernel_height);
    for (float& k : kernel) k = weight(random);
    std::vector<float> output(size_t(c.width / c.sx) * (c.height / c.sy), 0.25f);
    Convolve2D(input.data(), output.data(), c.width, c.height, kernel.data(), c.kernel_width,
               c.kernel_height, c.sx, c.sy);
    EXPECT_EQ(output, LiteralConvolution(input, c.width, c.height, kernel, c.kernel_width,
                                         c.kernel_height, c.sx, c.sy))
        << c.width << "x" << c.height << " kernel " << c.kernel_width << "x" << c.kernel_height;
  }
}

TEST(Convolve2DTest, TallKernelOnTheTopRowMeetsZeros) {
  // Nine rows high, one column wide: at row 0 taps 0..3 lie above the plane.
  const int w = 3, h = 10;
  std::vector<float> input(size_t(w) * h);
  for (int y = 0; y < h; ++y) std::fill_n(input.begin() + y * w, w, float(y + 1));
  // Tap 4 lies on row 0, so the taps weighted 1 to 5 meet rows holding 1 to 5 and give 55. The
  // weights of 1000 make any value wrongly read for the four taps above the plane obvious.
  const std::vector<float> kernel = {1000, 1000, 1000, 1000, 1, 2, 3, 4, 5};
  std::vector<float> output(input.size(), 0.0f);
  Convolve2D(input.data(), output.data(), w, h, kernel.data(), 1, 9, 1, 1);
  EXPECT_EQ(output[0], 1 * 1 + 2 * 2 + 3 * 3 + 4 * 4 + 5 * 5);
}

TEST(LayerPrimitivesTest, MaxPoolDropsPartialWindows) {
  std::vector<float> input(25);
  for (int i = 0; i < 25; ++i) input[size_t(i)] = float(i);
  for (int i = 0; i < 5; ++i) {
    // 1000 exceeds the other values, so pooling the leftover fifth row or column would change the
    // result.
    input[size_t(4 * 5 + i)] = 1000.0f;  // last row
    input[size_t(i * 5 + 4)] = 1000.0f;  // last column
  }
  std::vector<float> output(4, -1.0f);
  MaxPool2D(input.data(), output.data(), 5, 5, 2, 2);
  // Values grow to the right and downwards, so each maximum is its window's lower right cell: row
  // 1, column 1 holds 1 * 5 + 1 = 6, and row 3, column 3 holds 18.
  EXPECT_EQ(output, (std::vector<float>{6, 8, 16, 18}));

  // The first value starts the maximum; later ones replace it only when greater.
  const std::vector<float> all_low = {-3, -5, -4, -9};
  // Starts above all four inputs, so a pool that let the old output value take part would leave 0.
  float best = 0.0f;
  MaxPool2D(all_low.data(), &best, 2, 2, 2, 2);
  EXPECT_EQ(best, -3.0f);
}

TEST(LayerPrimitivesTest, RectifierClampsAndPacks) {
  std::vector<float> plane = {-0.5f, 0.7f};
  RectifyPlane(plane.data(), 2, 1, 1, 1);
  EXPECT_EQ(plane, (std::vector<float>{0.0f, 0.7f}));

  std::vector<float> strided = {1, -2, 3, -4, 5, 6, 7, 8, -9, 10, 11, 12, 13, 14, 15, 16};
  // Steps of 2 pick columns 0 and 2 of rows 0 and 2: 1, 3, -9 and 11. The -9 is clamped to 0 and
  // the four results are packed at the front of the same plane, which is the part compared.
  RectifyPlane(strided.data(), 4, 4, 2, 2);
  EXPECT_EQ(std::vector<float>(strided.begin(), strided.begin() + 4),
            (std::vector<float>{1, 3, 0, 11}));
}

TEST(LayerPrimitivesTest, MeanOfConfidentValues) {
  struct Case {
    const char* reason;
    std::vector<float> values;
    float scale;
    float expected;
  };
  // The centre is 0 and the margin 0.1 in all cases. With scale 2, 0.4 becomes 0.2 and counts,
  // while 0.05 becomes 0.025 and does not, so the mean is 0.2.
  const Case kCases[] = {
      {"all strictly inside the margin give the centre",
       {0.05f, -0.05f, 0.0999f, -0.0999f},
       1,
       0.0f},
      {"-0.5 and 0.3 count, 0.05 does not", {-0.5f, 0.3f, 0.05f}, 1, -0.1f},
      {"values on the margin count", {0.1f, 0.1f}, 1, 0.1f},
      {"scale divides first", {0.4f, 0.05f}, 2, 0.2f},
      {"scale 0 divides nothing", {0.4f}, 0, 0.4f},
      {"nothing at all gives the centre", {}, 1, 0.0f},
  };
  for (const Case& c : kCases) {
    EXPECT_FLOAT_EQ(
        MeanOfConfidentValues(c.values.data(), int(c.values.size()), 1, 0.0f, 0.1f, c.scale),
        c.expected)
        << c.reason;
  }
}

// The score of an output map: (m + 1) x 50, except that a map without a single number has no
// score at all (NaN), where MeanOfConfidentValues would call it unsure (50).
TEST(LayerPrimitivesTest, OutputMapScore) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* reason;
    std::vector<float> values;
    float expected;  // NaN: no score
  };
  // In the first case -0.5 and 0.3 average -0.1, giving 0.9 * 50 = 45. With NaN beside 0.5 the
  // mean is taken over 0.5 alone, giving 75.
  const Case kCases[] = {
      {"confident values: (m + 1) x 50", {-0.5f, 0.3f, 0.05f}, 45.0f},
      {"an unsure map scores the centre's 50", {0.05f, -0.05f}, 50.0f},
      {"every output NaN: no score", {kNaN, kNaN, kNaN}, kNaN},
      {"no output at all: no score", {}, kNaN},
      {"NaN beside numbers: the numbers decide", {kNaN, 0.5f, kNaN}, 75.0f},
      {"NaN beside unsure numbers: unsure", {kNaN, 0.05f}, 50.0f},
      {"+inf stays +inf", {kInf, kNaN}, kInf},
      {"-inf stays -inf", {-kInf, 0.2f}, -kInf},
  };
  for (const Case& c : kCases) {
    const float score = OutputMapScore(c.values.data(), int(c.values.size()), 1);
    // NaN is unequal even to itself, so an expected NaN needs its own check.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(score)) << c.reason << ": " << score;
    } else {
      EXPECT_FLOAT_EQ(score, c.expected) << c.reason;
    }
  }
}

TEST(LayerPrimitivesTest, FindDarkCentroid) {
  const int w = 200, h = 120;
  std::vector<uint8_t> image(size_t(w) * h, 200);
  // -1 is not a possible position in the image, so results that were left unset would be noticed.
  int x = -1, y = -1;
  FindDarkCentroid(image.data(), w, h, &x, &y);
  EXPECT_EQ(std::pair(x, y), std::pair(100, 60)) << "no dark pixel: the centre";

  // 95 is the highest value that counts as dark. A lone dark pixel is its own centroid, here
  // column 100, row 50.
  image[size_t(50) * w + 100] = 95;
  FindDarkCentroid(image.data(), w, h, &x, &y);
  EXPECT_EQ(std::pair(x, y), std::pair(100, 50));

  image[size_t(50) * w + 100] = 96;  // not below 96
  image[size_t(5) * w + 5] = 0;      // inside the margin
  FindDarkCentroid(image.data(), w, h, &x, &y);
  EXPECT_EQ(std::pair(x, y), std::pair(100, 60));

  std::vector<uint8_t> small(32 * 40, 0);
  FindDarkCentroid(small.data(), 32, 40, &x, &y);
  EXPECT_EQ(std::pair(x, y), std::pair(16, 20)) << "32 wide: nothing is counted";
}

TEST(RunNetworkTest, DefaultTableShrinksByFour) {
  // Version 2, nine layers declared and none stored: the default table's max-pools run, its
  // convolutions have no weights.
  liveness_net_testing::ContainerWriter writer('2');
  // Two 2 x 2 pools divide each side by 4, so 288 x 400 becomes 72 x 100 although no layer data
  // follows the count.
  writer.EndTexts().LayerCount(9);
  NetworkModel model;
  ASSERT_TRUE(
      ParseNetworkModelFromMemory(writer.bytes().data(), int32_t(writer.bytes().size()), &model));
  for (auto [w, h, out_w, out_h] : {std::array{288, 400, 72, 100}, std::array{256, 160, 64, 40}}) {
    const Evaluation e = Evaluate(model, std::vector<float>(size_t(w) * h, 0.5f), w, h);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.width, out_w);
    EXPECT_EQ(e.height, out_h);
  }
}

TEST(RunNetworkTest, OnePixelModelScoresExactlyOnAThreshold) {
  // One 1 x 1 layer of weight -0.2 on a black pixel (darkness 1): m = -0.2, and the score
  // (m + 1) * 50 is exactly 40, the threshold of a level: "threshold exceeds score" is false.
  ModelRecipe recipe;
  // The other fields keep their defaults: version 7, float32 weights, and a convolution with steps
  // of 1.
  recipe.layers.resize(1);
  recipe.layers[0].dims = {1, 1, 1, 1};
  recipe.layers[0].weights = {-0.2f};
  const NetworkModel model = Parsed(recipe);
  for (ConvolutionPath path : {ConvolutionPath::kBlas, ConvolutionPath::kReference}) {
    const Evaluation e = Evaluate(model, {1.0f}, 1, 1, path);
    ASSERT_TRUE(e.ok);
    ASSERT_EQ(e.width * e.height, 1);
    const float m = MeanOfConfidentValues(e.output.data(), e.width, e.height, 0.0f, 0.1f, 1.0f);
    const float score = (m + 1.0f) * 50.0f;
    // Exact equality holds in spite of rounding: -0.2f + 1 rounds to the float nearest 0.8, and 50
    // times that rounds to 40.
    EXPECT_EQ(score, 40.0f);
    EXPECT_FALSE(40.0f > score);
  }
}

TEST(RunNetworkTest, BlasAgreesWithTheReference) {
  // Seeded models of the default table's shapes on a small plane (about 1e-4 of the output
  // range; the paths differ only in summation order). A wrong BLAS kernel or a mislaid tap
  // shows up far above that.
  const int w = 40, h = 32;
  const std::vector<float> input = RandomPlane(w, h, 3);
  // Between them the recipes cover both weight types, the version 2 layout, unequal steps, even
  // kernel sizes and differing channel counts. In the last one each output value sums 27 * 27 * 64
  // = 46,656 products.
  std::vector<ModelRecipe> recipes = {
      liveness_net_testing::DefaultTableModel(7, WeightType::kFloat32, 21),
      liveness_net_testing::DefaultTableModel(7, WeightType::kInt16, 22),
      liveness_net_testing::DefaultTableModel(2, WeightType::kFloat32, 23),
      liveness_net_testing::SingleConvolutionModel(3, 5, 5, 7, 2, 3, WeightType::kFloat32, 24),
      liveness_net_testing::SingleConvolutionModel(4, 2, 64, 64, 1, 1, WeightType::kInt16, 25),
      // More taps x channels than one output row's tile holds: tiles split rows.
      liveness_net_testing::SingleConvolutionModel(27, 27, 64, 3, 1, 1, WeightType::kFloat32, 26),
  };
  for (size_t i = 0; i < recipes.size(); ++i) {
    const NetworkModel model = Parsed(recipes[i]);
    const Evaluation reference = Evaluate(model, input, w, h, ConvolutionPath::kReference);
    const Evaluation blas = Evaluate(model, input, w, h, ConvolutionPath::kBlas);
    ASSERT_TRUE(reference.ok && blas.ok);
    // The sizes must match before the loop below, which indexes the reference output by the length
    // of the BLAS output.
    ASSERT_EQ(blas.width, reference.width);
    ASSERT_EQ(blas.height, reference.height);
    // minmax_element returns end iterators for an empty range, and those must not be dereferenced.
    ASSERT_FALSE(reference.output.empty());
    const auto [lo, hi] = std::minmax_element(reference.output.begin(), reference.output.end());
    const float range = *hi - *lo;
    // Two flat maps, say all zero, would agree without showing anything about the kernels. The
    // range also sets the tolerance below: a range of 2 allows a difference of 2e-4.
    EXPECT_GT(range, 0.01f) << "model " << i << " must produce a varied map";
    float worst = 0.0f;
    for (size_t k = 0; k < blas.output.size(); ++k) {
      worst = std::max(worst, std::fabs(blas.output[k] - reference.output[k]));
    }
    EXPECT_LE(worst, 1e-4f * range) << "model " << i;
  }
}

TEST(RunNetworkTest, RefusesWhatTheBuffersCannotHold) {
  NetworkModel model;
  model.version = 7;
  model.layers.resize(1);
  // This refers into the model, so each change below affects the next evaluation and stays in
  // place for the later ones.
  NetworkLayer& layer = model.layers[0];
  layer.dims = {1, 1, 65, 1};
  layer.params = {1, 1, 1, 1};
  layer.float_weights = std::vector<float>(65, 1.0f);
  const std::vector<float> input(16, 1.0f);
  Evaluation e = Evaluate(model, input, 4, 4);
  EXPECT_FALSE(e.ok) << "65 input channels";
  EXPECT_EQ(e.width, 0);
  EXPECT_EQ(e.height, 0);

  layer.dims = {1, 1, 2, 2};
  // Dims of 1 x 1 x 2 x 2 call for four weights; three are given.
  layer.float_weights = std::vector<float>(3, 1.0f);
  EXPECT_FALSE(Evaluate(model, input, 4, 4).ok) << "weights shorter than the dims say";

  layer.kind = kLayerRectifier;
  layer.float_weights.reset();
  layer.dims = {1, 1, 65, 0};
  EXPECT_FALSE(Evaluate(model, input, 4, 4).ok) << "a rectifier of 65 channels";

  layer.dims = {1, 1, 64, 0};
  // The same layer with 64 channels is accepted, so the refusal just before is due to the channel
  // count alone.
  EXPECT_TRUE(Evaluate(model, input, 4, 4).ok);
  EXPECT_FALSE(Evaluate(model, input, 0, 4).ok) << "empty plane";
  int w = 4, h = 4;
  EXPECT_FALSE(RunNetwork(nullptr, nullptr, &w, &h, model));
}

TEST(RunNetworkTest, RefusesModelsThatWouldStallACapture) {
  const NetworkModel default_table =
      Parsed(liveness_net_testing::DefaultTableModel(7, WeightType::kInt16, 4));
  EXPECT_LT(NetworkEvaluationOperations(default_table, 288, 400), kMaxNetworkOperations);
  // The convolution weights alone need about 6.4e9 multiplications: 115,200 pixels * 37,440 for
  // the first pair, 28,800 * 73,728 for the second and 7,200 * 576 for the last layer. The lower
  // bound catches an estimate that misses one of the pairs.
  EXPECT_GT(NetworkEvaluationOperations(default_table, 288, 400), 6e9);

  // Thousands of cheap layers in a small file add up to minutes of copying.
  NetworkModel many_layers;
  many_layers.version = 7;
  NetworkLayer rectifier;
  rectifier.kind = kLayerRectifier;
  rectifier.dims = {1, 1, 64, 0};
  rectifier.params = {1, 1, 1, 1};
  // Each layer touches 64 planes of 115,200 values, so 30,000 of them come to about 2.2e11 values
  // although no layer has any weights.
  many_layers.layers.assign(30000, rectifier);
  EXPECT_GT(NetworkEvaluationOperations(many_layers, 288, 400), kMaxNetworkOperations);
  const std::vector<float> input(size_t(288) * 400, 0.5f);
  EXPECT_FALSE(Evaluate(many_layers, input, 288, 400).ok);
}

TEST(RunNetworkTest, LayersWithoutAnEvaluationStillSwapAndResize) {
  // Doubling, then a kind-1 layer with stride 2 that computes nothing: the buffers swap, so the
  // output is what the other buffer held (the input), at the new size.
  ModelRecipe recipe;
  recipe.layers.resize(2);
  recipe.layers[0].dims = {1, 1, 1, 1};
  recipe.layers[0].weights = {2.0f};
  recipe.layers[1].kind = 1;
  recipe.layers[1].dims = {1, 1, 1, 1};
  // The third entry is the horizontal step, so the 4 x 1 plane becomes 2 x 1.
  recipe.layers[1].params = {1, 1, 2, 1};
  recipe.layers[1].weights = {5.0f};
  const std::vector<float> input = {1, 2, 3, 4};
  const Evaluation e = Evaluate(Parsed(recipe), input, 4, 1);
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.width, 2);
  // The doubled values 2, 4, 6 and 8 are in the buffer that was swapped away. The result is the
  // first two inputs, 1 and 2, not every second one, because this layer does no sampling.
  EXPECT_EQ(e.output, (std::vector<float>{1, 2}));
}

TEST(RunNetworkTest, MemoryPerEvaluation) {
  const NetworkModel model =
      Parsed(liveness_net_testing::DefaultTableModel(7, WeightType::kFloat32, 1));
  // Two work buffers of 64 planes of 288 x 400 float32 are 58,982,400 bytes.
  const size_t bytes = NetworkEvaluationBytes(model, 288, 400);
  EXPECT_GE(bytes, size_t{58'982'400});
  // The 8 MiB on top is the allowance for everything besides the two work buffers. A third buffer
  // of 64 planes, 29,491,200 bytes, would exceed it.
  EXPECT_LE(bytes, size_t{58'982'400} + (size_t{8} << 20));
}

}  // namespace
}  // namespace liveness_net
