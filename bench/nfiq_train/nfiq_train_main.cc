// nfiq_train TRAIN_DIR CHECK_DIR [--seed N] [--out FILE] [--threads N]
//
// Trains the weights of our NFIQ stand-in's network. Each image of the
// training set is labelled by its matcher utility: the mean, over its
// genuine pairs, of our matcher's score relative to the threshold at FMR
// 1 %, ranked and cut into five classes by fixed shares (see
// kClassShares). The network (11 scaled features,
// 8 logistic hidden units, 5 outputs) is fitted by full-batch gradient
// descent on the softmax cross-entropy from a seeded random start. The other
// set only checks the result: the rank correlation of the classes with its
// images' utility. The weights are written as a C++ initialiser whose
// header names the tool, the seed and both sets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/fp_quality/dataset_scores.h"
#include "platform/nfiq/quality_network.h"

namespace {

using platform::nfiq::kClassCount;
using platform::nfiq::kFeatureCount;
using platform::nfiq::kHiddenUnits;
using platform::nfiq::NfiqFeatures;
using platform::nfiq::QualityNetworkWeights;

constexpr double kFmrPercent = 1.0;
// Shares of the images, best utility first, that make up classes 1..5: most
// images of a good capture set are good, few are unusable.
constexpr double kClassShares[5] = {0.30, 0.30, 0.20, 0.12, 0.08};
constexpr double kNoCap = 1e9;
constexpr double kFeatureScale[kFeatureCount] = {800, 60, 40, 40, 30, 30, 20, 1, 1, 1, 1};
constexpr int kEpochs = 10000;
constexpr double kLearningRate = 0.3;
constexpr double kWeightDecay = 1e-3;

// Class of each image by its utility's rank.
std::vector<int> UtilityClasses(const std::vector<double>& utility) {
  std::vector<size_t> order(utility.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return utility[a] > utility[b]; });
  std::vector<int> classes(utility.size(), 5);
  double upto = 0;
  size_t next = 0;
  for (int c = 0; c < 5; ++c) {
    upto += kClassShares[c];
    const size_t end = c == 4 ? order.size() : static_cast<size_t>(upto * order.size() + 0.5);
    for (; next < end && next < order.size(); ++next) classes[order[next]] = c + 1;
  }
  return classes;
}

struct Example {
  NfiqFeatures features;
  int label = 5;  // 1..5
};

std::vector<Example> Examples(const fp_quality::RatedDataset& set) {
  const int threshold = fp_quality::ThresholdAtFmr(set.pairs, kFmrPercent);
  const std::vector<int> classes =
      UtilityClasses(fp_quality::GenuineUtility(set, threshold, kNoCap));
  std::vector<Example> examples;
  for (size_t i = 0; i < set.images.size(); ++i) {
    if (!set.images[i].readable) continue;
    examples.push_back({set.images[i].analysis.features, classes[i]});
  }
  return examples;
}

double Logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

void Train(const std::vector<Example>& examples, uint64_t seed, QualityNetworkWeights& w) {
  // Fixed divisors of the order of a full finger at 500 dpi, not the
  // training set's own ranges: sets of other image sizes then land on the
  // same scale.
  for (int i = 0; i < kFeatureCount; ++i) w.scale[i] = kFeatureScale[i];
  std::mt19937_64 random(seed);
  std::normal_distribution<double> start(0.0, 0.5);
  for (auto& row : w.hidden) {
    for (double& v : row) v = start(random);
  }
  for (auto& row : w.output) {
    for (double& v : row) v = start(random);
  }
  const double n = static_cast<double>(examples.size());
  for (int epoch = 0; epoch < kEpochs; ++epoch) {
    QualityNetworkWeights grad{};
    for (const Example& e : examples) {
      double x[kFeatureCount];
      for (int i = 0; i < kFeatureCount; ++i) x[i] = e.features[i] / w.scale[i];
      double h[kHiddenUnits];
      for (int j = 0; j < kHiddenUnits; ++j) {
        double s = w.hidden[j][kFeatureCount];
        for (int i = 0; i < kFeatureCount; ++i) s += w.hidden[j][i] * x[i];
        h[j] = Logistic(s);
      }
      double o[kClassCount];
      double top = -1e300;
      for (int c = 0; c < kClassCount; ++c) {
        o[c] = w.output[c][kHiddenUnits];
        for (int j = 0; j < kHiddenUnits; ++j) o[c] += w.output[c][j] * h[j];
        top = std::max(top, o[c]);
      }
      double total = 0;
      for (double& v : o) total += (v = std::exp(v - top));
      double dh[kHiddenUnits] = {};
      for (int c = 0; c < kClassCount; ++c) {
        const double d = o[c] / total - (c + 1 == e.label ? 1.0 : 0.0);
        for (int j = 0; j < kHiddenUnits; ++j) {
          grad.output[c][j] += d * h[j];
          dh[j] += d * w.output[c][j];
        }
        grad.output[c][kHiddenUnits] += d;
      }
      for (int j = 0; j < kHiddenUnits; ++j) {
        const double ds = dh[j] * h[j] * (1 - h[j]);
        for (int i = 0; i < kFeatureCount; ++i) grad.hidden[j][i] += ds * x[i];
        grad.hidden[j][kFeatureCount] += ds;
      }
    }
    for (int j = 0; j < kHiddenUnits; ++j) {
      for (int i = 0; i <= kFeatureCount; ++i) {
        w.hidden[j][i] -= kLearningRate * (grad.hidden[j][i] / n + kWeightDecay * w.hidden[j][i]);
      }
    }
    for (int c = 0; c < kClassCount; ++c) {
      for (int j = 0; j <= kHiddenUnits; ++j) {
        w.output[c][j] -= kLearningRate * (grad.output[c][j] / n + kWeightDecay * w.output[c][j]);
      }
    }
  }
}

// Rank correlation of predicted classes with labels (both 1 best).
double Check(const QualityNetworkWeights& w, const std::vector<Example>& examples, int* agree) {
  std::vector<double> predicted;
  std::vector<double> labels;
  *agree = 0;
  for (const Example& e : examples) {
    const int c = platform::nfiq::QualityNetworkClass(w, e.features);
    predicted.push_back(c);
    labels.push_back(e.label);
    *agree += c == e.label;
  }
  return fp_quality::Spearman(predicted, labels);
}

bool Write(const std::string& path, const QualityNetworkWeights& w, uint64_t seed,
           const std::string& train, const std::string& check) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f,
               "// Generated by bench/nfiq_train (seed %llu): trained on %s, checked on %s.\n"
               "// Labels are our matcher's genuine-score utility; these weights are ours,\n"
               "// not NIST's, and the classes they give are not NFIQ's.\n",
               static_cast<unsigned long long>(seed), train.c_str(), check.c_str());
  std::fprintf(f, "// scale\n{");
  for (int i = 0; i < kFeatureCount; ++i) std::fprintf(f, "%s%.9g", i ? ", " : "", w.scale[i]);
  std::fprintf(f, "},\n// hidden\n{\n");
  for (const auto& row : w.hidden) {
    std::fprintf(f, "  {");
    for (int i = 0; i <= kFeatureCount; ++i) std::fprintf(f, "%s%.9g", i ? ", " : "", row[i]);
    std::fprintf(f, "},\n");
  }
  std::fprintf(f, "},\n// output\n{\n");
  for (const auto& row : w.output) {
    std::fprintf(f, "  {");
    for (int j = 0; j <= kHiddenUnits; ++j) std::fprintf(f, "%s%.9g", j ? ", " : "", row[j]);
    std::fprintf(f, "},\n");
  }
  std::fprintf(f, "},\n");
  return std::fclose(f) == 0;
}

void PrintLabels(const char* name, const std::vector<Example>& examples) {
  int counts[6] = {};
  for (const Example& e : examples) ++counts[e.label];
  std::printf("%s utility classes:", name);
  for (int c = 1; c <= 5; ++c) std::printf(" %d:%d", c, counts[c]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  uint64_t seed = 1;
  int threads = 3;
  std::string out = "quality_network_weights.inc";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else {
      folders.push_back(arg);
    }
  }
  if (folders.size() != 2) {
    std::fprintf(stderr,
                 "usage: nfiq_train TRAIN_DIR CHECK_DIR [--seed N] [--out FILE] [--threads N]\n");
    return 2;
  }
  const auto train = fp_quality::RateDataset(folders[0], threads);
  const auto check = fp_quality::RateDataset(folders[1], threads);
  if (!train || !check) {
    std::fprintf(stderr, "nfiq_train: cannot list the data sets\n");
    return 2;
  }
  const std::vector<Example> train_examples = Examples(*train);
  const std::vector<Example> check_examples = Examples(*check);
  PrintLabels("train", train_examples);
  PrintLabels("check", check_examples);
  QualityNetworkWeights weights{};
  Train(train_examples, seed, weights);
  int agree = 0;
  const double fit = Check(weights, train_examples, &agree);
  std::printf("train: spearman %.3f, exact %d/%zu\n", fit, agree, train_examples.size());
  const double held = Check(weights, check_examples, &agree);
  std::printf("check: spearman %.3f, exact %d/%zu\n", held, agree, check_examples.size());
  const auto name = [](const std::string& p) {
    return std::filesystem::path(p).lexically_normal().filename().string();
  };
  if (!Write(out, weights, seed, name(folders[0]), name(folders[1]))) {
    std::fprintf(stderr, "nfiq_train: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
