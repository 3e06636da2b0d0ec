// nfiq_train SET_A SET_B --reference DIR [--seed N] [--out FILE] [--threads N]
//
// Fits the weights of our NFIQ stand-in's network to reference classes: DIR
// holds <set>.tsv (image stem and class 1 best .. 5 worst, header line
// first) for each data set folder. The fit is cross-validated over the two
// sets: fitted on one and measured on the other, then the other way round;
// the figures printed for each held-out set are the rank correlation
// (Spearman) of our classes with the reference and the class histograms.
// The weights written are then fitted on both sets together.
//
// The model is ordinal: the network's hidden units feed one linear quality
// value s (fitted to the reference class by least squares), and the class
// is 1 + the number of cut points below s. The cut points are placed so the
// training images fall into the classes in the reference's shares: a rare
// worst class stays rare but is given. Such a model is written in the
// network's five-output form: output c (class c + 1) is c * s minus the sum
// of the first c cut points, whose largest entry is the class above.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/fp_quality/dataset_scores.h"
#include "platform/owned_place.h"
#include "scanner_api/nfiq/quality_network.h"

namespace {

using scanner_api::nfiq::kClassCount;
using scanner_api::nfiq::kFeatureCount;
using scanner_api::nfiq::kHiddenUnits;
using scanner_api::nfiq::NfiqFeatures;
using scanner_api::nfiq::QualityNetworkWeights;

constexpr int kUsageStatus = 2;
constexpr double kFeatureScale[kFeatureCount] = {800, 60, 40, 40, 30, 30, 20, 1, 1, 1, 1};
constexpr int kEpochs = 6000;
constexpr double kLearningRate = 0.01;
constexpr double kWeightDecay = 3e-3;
// Fits from several seeded starts; the one that fits its training set best
// (never the held-out set) is kept.
constexpr int kStarts = 8;

struct Example {
  NfiqFeatures features;
  int label = 5;  // 1..5
};

// The quality value network: 8 logistic hidden units, one linear output.
struct ValueNetwork {
  double hidden[kHiddenUnits][kFeatureCount + 1] = {};
  double out[kHiddenUnits + 1] = {};
};

double Logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

double Value(const ValueNetwork& net, const NfiqFeatures& f, double* h = nullptr) {
  double local[kHiddenUnits];
  double* hid = h ? h : local;
  double s = net.out[kHiddenUnits];
  for (int j = 0; j < kHiddenUnits; ++j) {
    double a = net.hidden[j][kFeatureCount];
    for (int i = 0; i < kFeatureCount; ++i) a += net.hidden[j][i] * f[i] / kFeatureScale[i];
    hid[j] = Logistic(a);
    s += net.out[j] * hid[j];
  }
  return s;
}

// Least squares on the class with weight decay, by Adam on the full batch.
double FitValue(const std::vector<Example>& examples, uint64_t seed, ValueNetwork* net) {
  constexpr int kParams = kHiddenUnits * (kFeatureCount + 1) + kHiddenUnits + 1;
  std::mt19937_64 random(seed);
  std::normal_distribution<double> start(0.0, 0.5);
  double* p[kParams];
  int n = 0;
  for (auto& row : net->hidden) {
    for (double& v : row) p[n++] = &v;
  }
  for (double& v : net->out) p[n++] = &v;
  for (double* v : p) *v = start(random);
  std::array<double, kParams> m{}, v{}, g{};
  const double count = static_cast<double>(examples.size());
  double loss = 0;
  for (int epoch = 1; epoch <= kEpochs; ++epoch) {
    g.fill(0);
    loss = 0;
    for (const Example& e : examples) {
      double h[kHiddenUnits];
      const double s = Value(*net, e.features, h);
      const double d = s - e.label;
      loss += d * d;
      int k = 0;
      for (int j = 0; j < kHiddenUnits; ++j) {
        const double dh = d * net->out[j] * h[j] * (1 - h[j]);
        for (int i = 0; i < kFeatureCount; ++i) g[k++] += dh * e.features[i] / kFeatureScale[i];
        g[k++] += dh;
      }
      for (int j = 0; j < kHiddenUnits; ++j) g[k++] += d * h[j];
      g[k++] += d;
    }
    loss /= count;
    for (int k = 0; k < kParams; ++k) {
      const double grad = g[k] / count + kWeightDecay * *p[k];
      m[k] = 0.9 * m[k] + 0.1 * grad;
      v[k] = 0.999 * v[k] + 0.001 * grad * grad;
      const double mh = m[k] / (1 - std::pow(0.9, epoch));
      const double vh = v[k] / (1 - std::pow(0.999, epoch));
      *p[k] -= kLearningRate * mh / (std::sqrt(vh) + 1e-8);
    }
  }
  return loss;
}

// Cut points between the classes: the training values sorted, cut where
// the reference's class counts fall.
std::array<double, kClassCount - 1> CutPoints(const ValueNetwork& net,
                                              const std::vector<Example>& examples) {
  std::vector<double> values;
  int counts[kClassCount + 1] = {};
  for (const Example& e : examples) {
    values.push_back(Value(net, e.features));
    ++counts[e.label];
  }
  std::sort(values.begin(), values.end());
  std::array<double, kClassCount - 1> cuts{};
  size_t below = 0;
  for (int c = 0; c < kClassCount - 1; ++c) {
    below += counts[c + 1];
    if (below == 0) {
      cuts[c] = values.front() - 1;
    } else if (below >= values.size()) {
      cuts[c] = values.back() + 1;
    } else {
      cuts[c] = (values[below - 1] + values[below]) / 2;
    }
    if (c > 0) cuts[c] = std::max(cuts[c], cuts[c - 1]);
  }
  return cuts;
}

QualityNetworkWeights ToWeights(const ValueNetwork& net,
                                const std::array<double, kClassCount - 1>& cuts) {
  QualityNetworkWeights w{};
  for (int i = 0; i < kFeatureCount; ++i) w.scale[i] = kFeatureScale[i];
  for (int j = 0; j < kHiddenUnits; ++j) {
    for (int i = 0; i <= kFeatureCount; ++i) w.hidden[j][i] = net.hidden[j][i];
  }
  double cut_sum = 0;
  for (int c = 0; c < kClassCount; ++c) {
    if (c > 0) cut_sum += cuts[c - 1];
    for (int j = 0; j < kHiddenUnits; ++j) w.output[c][j] = c * net.out[j];
    w.output[c][kHiddenUnits] = c * net.out[kHiddenUnits] - cut_sum;
  }
  return w;
}

QualityNetworkWeights Fit(const std::vector<Example>& examples, uint64_t seed) {
  ValueNetwork best;
  double best_loss = 1e300;
  for (int s = 0; s < kStarts; ++s) {
    ValueNetwork net;
    const double loss = FitValue(examples, seed * 1000 + s, &net);
    if (loss < best_loss) {
      best_loss = loss;
      best = net;
    }
  }
  return ToWeights(best, CutPoints(best, examples));
}

struct Figures {
  double spearman = 0;
  int exact = 0;
  int histogram[kClassCount + 1] = {};
  int reference[kClassCount + 1] = {};
};

Figures Measure(const QualityNetworkWeights& w, const std::vector<Example>& examples) {
  Figures f;
  std::vector<double> ours, theirs;
  for (const Example& e : examples) {
    const int c = scanner_api::nfiq::QualityNetworkClass(w, e.features);
    ours.push_back(c);
    theirs.push_back(e.label);
    f.exact += c == e.label;
    ++f.histogram[c];
    ++f.reference[e.label];
  }
  f.spearman = fp_quality::Spearman(ours, theirs);
  return f;
}

void Print(const char* what, const std::string& set, const Figures& f, size_t n) {
  std::printf("%s %s: spearman %.3f, exact %d/%zu, classes", what, set.c_str(), f.spearman, f.exact,
              n);
  for (int c = 1; c <= kClassCount; ++c) std::printf(" %d:%d", c, f.histogram[c]);
  std::printf(" (reference");
  for (int c = 1; c <= kClassCount; ++c) std::printf(" %d:%d", c, f.reference[c]);
  std::printf(")\n");
}

std::map<std::string, int> ReadReference(const std::string& path) {
  std::map<std::string, int> classes;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    int value = 0;
    if (fields >> name >> value && value >= 1 && value <= kClassCount) classes[name] = value;
  }
  return classes;
}

std::string SetName(const std::string& folder) {
  return std::filesystem::path(folder).lexically_normal().filename().string();
}

std::vector<Example> Examples(const fp_quality::RatedDataset& set,
                              const std::map<std::string, int>& reference) {
  std::vector<Example> examples;
  for (const fp_quality::RatedImage& image : set.images) {
    const auto it = reference.find(image.name);
    if (!image.readable || it == reference.end()) continue;
    examples.push_back({image.analysis.features, it->second});
  }
  return examples;
}

bool Write(const std::string& path, const QualityNetworkWeights& w, uint64_t seed,
           const std::string& a, const std::string& b) {
  // The default name lies in the working folder, which may be shared: no named pipe is waited
  // on and no other user's file written. The name and its folders are walked as the kit's
  // opener walks them (a link followed only where only root or the user could have made it).
  platform::OwnedOpen opened =
      platform::OpenOwnFileAtPath(AT_FDCWD, path, platform::OwnFileWrite::kReplace, 0666);
  if (!opened.ok()) {
    std::fprintf(stderr, "nfiq_train: %s refused: %s\n", path.c_str(), opened.refusal.c_str());
    return false;
  }
  FILE* f = ::fdopen(opened.descriptor.get(), "w");
  if (f == nullptr) return false;
  (void)opened.descriptor.release();  // the stream closes it now
  std::fprintf(f,
               "// Generated by bench/nfiq_train (seed %llu): fitted to reference NFIQ classes of\n"
               "// %s and %s (cross-validated between the two). An ordinal model in\n"
               "// the network's form; these weights are ours, not NIST's.\n",
               static_cast<unsigned long long>(seed), a.c_str(), b.c_str());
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  std::string reference_dir;
  uint64_t seed = 1;
  int threads = 3;
  std::string out = "quality_network_weights.inc";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--reference" && i + 1 < argc) {
      reference_dir = argv[++i];
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else {
      folders.push_back(arg);
    }
  }
  if (folders.size() != 2 || reference_dir.empty()) {
    std::fprintf(stderr,
                 "usage: nfiq_train SET_A SET_B --reference DIR [--seed N] [--out FILE] "
                 "[--threads N]\n");
    return kUsageStatus;
  }
  std::vector<std::vector<Example>> sets;
  std::vector<std::string> names;
  for (const std::string& folder : folders) {
    const auto rated = fp_quality::RateDataset(folder, threads);
    names.push_back(SetName(folder));
    const auto reference = ReadReference(reference_dir + "/" + names.back() + ".tsv");
    if (!rated || reference.empty()) {
      std::fprintf(stderr, "nfiq_train: cannot read %s or its reference classes\n", folder.c_str());
      return kUsageStatus;
    }
    sets.push_back(Examples(*rated, reference));
  }
  for (int held = 0; held < 2; ++held) {
    const int train = 1 - held;
    const QualityNetworkWeights w = Fit(sets[train], seed);
    std::printf("fitted on %s:\n", names[train].c_str());
    Print("  fit     ", names[train], Measure(w, sets[train]), sets[train].size());
    Print("  held out", names[held], Measure(w, sets[held]), sets[held].size());
  }
  std::vector<Example> both = sets[0];
  both.insert(both.end(), sets[1].begin(), sets[1].end());
  const QualityNetworkWeights w = Fit(both, seed);
  std::printf("fitted on both:\n");
  for (int s = 0; s < 2; ++s) Print("  fit     ", names[s], Measure(w, sets[s]), sets[s].size());
  if (!Write(out, w, seed, names[0], names[1])) {
    std::fprintf(stderr, "nfiq_train: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
