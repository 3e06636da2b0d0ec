// fp_quality DIR --reference FILE [--threads N]
//
// Rates every image of a data set folder with our NFIQ stand-in and prints
// the class histogram, the Spearman rank correlation of its classes with
// reference classes (a tab-separated file of image stem and class, header
// line first), and our matcher's FNMR at FMR 1 % over all pairs and over the
// pairs left after rejecting the images of class 5 (rejecting the worst
// images must not make it rise), both with the threshold found again on
// the pairs left and with the all-pairs threshold kept. A development tool; data sets and
// reference files stay outside the tree.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/fp_eval/error_rates.h"
#include "bench/fp_quality/dataset_scores.h"

namespace fp_quality {
namespace {

constexpr int kUsageStatus = 2;
constexpr double kFmrPercent = 1.0;

std::map<std::string, int> ReadReference(const std::string& path) {
  std::map<std::string, int> classes;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    int value = 0;
    if (fields >> name >> value) classes[name] = value;
  }
  return classes;
}

double FnmrAtFmr(const std::vector<PairScore>& pairs) {
  std::vector<int> genuine;
  std::vector<int> impostor;
  for (const PairScore& p : pairs) (p.genuine ? genuine : impostor).push_back(p.score);
  return fp_eval::ErrorRates(genuine, impostor, 10000).FnmrAtFmr(kFmrPercent);
}

double FnmrAt(const std::vector<PairScore>& pairs, int threshold) {
  int genuine = 0;
  int rejected = 0;
  for (const PairScore& p : pairs) {
    if (!p.genuine) continue;
    ++genuine;
    rejected += p.score < threshold;
  }
  return genuine ? 100.0 * rejected / genuine : 0.0;
}

int Run(const std::string& folder, const std::string& reference, int threads) {
  const auto set = RateDataset(folder, threads);
  if (!set) {
    std::fprintf(stderr, "fp_quality: cannot list %s\n", folder.c_str());
    return kUsageStatus;
  }
  const std::map<std::string, int> ref = ReadReference(reference);
  int histogram[6] = {0, 0, 0, 0, 0, 0};
  std::vector<double> ours;
  std::vector<double> theirs;
  for (const RatedImage& image : set->images) {
    const int c = image.analysis.result.nfiqClass;
    ++histogram[c];
    const auto it = ref.find(image.name);
    if (it == ref.end()) continue;
    ours.push_back(c);
    theirs.push_back(it->second);
  }
  std::printf("images %zu (with reference class %zu)\n", set->images.size(), ours.size());
  std::printf("stand-in classes:");
  for (int c = 1; c <= 5; ++c) std::printf(" %d:%d", c, histogram[c]);
  std::printf("\nspearman vs reference %.3f\n", Spearman(ours, theirs));

  const int threshold = ThresholdAtFmr(set->pairs, kFmrPercent);
  const std::vector<double> utility = GenuineUtility(*set, threshold);
  std::vector<double> classes;
  for (const RatedImage& image : set->images) classes.push_back(image.analysis.result.nfiqClass);
  // Utility grows with quality and classes fall: report the correlation
  // with the sign turned, so that agreement is positive as above.
  std::vector<double> negated;
  for (const double u : utility) negated.push_back(-u);
  std::printf("spearman vs matcher utility %.3f\n", Spearman(classes, negated));

  std::vector<PairScore> kept;
  for (const PairScore& p : set->pairs) {
    if (set->images[p.a].analysis.result.nfiqClass != 5 &&
        set->images[p.b].analysis.result.nfiqClass != 5) {
      kept.push_back(p);
    }
  }
  std::printf("FNMR at FMR 1%%: all pairs %.2f%% (%zu), without class 5 %.2f%% (%zu)\n",
              FnmrAtFmr(set->pairs), set->pairs.size(), FnmrAtFmr(kept), kept.size());
  // The same at the threshold of all pairs kept fixed, as a deployed system
  // would run: rejecting images only removes pairs.
  std::printf("FNMR at the all-pairs threshold %d: all pairs %.2f%%, without class 5 %.2f%%\n",
              threshold, FnmrAt(set->pairs, threshold), FnmrAt(kept, threshold));
  return 0;
}

}  // namespace
}  // namespace fp_quality

int main(int argc, char** argv) {
  std::string folder;
  std::string reference;
  int threads = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reference" && i + 1 < argc) {
      reference = argv[++i];
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (folder.empty()) {
      folder = arg;
    } else {
      folder.clear();
      break;
    }
  }
  if (folder.empty() || reference.empty()) {
    std::fprintf(stderr, "usage: fp_quality DIR --reference FILE [--threads N]\n");
    return 2;
  }
  return fp_quality::Run(folder, reference, threads);
}
