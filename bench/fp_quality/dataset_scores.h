// One fingerprint data set folder (images named <finger>_<impression>) rated
// by our NFIQ stand-in and matched all against all by our extractor and
// matcher: per image its stand-in analysis, and the genuine and impostor
// scores of every pair. Shared by the quality evaluation and the training
// tool of the stand-in's network.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scanner_api/nfiq/nfiq_estimator.h"

namespace fp_quality {

struct RatedImage {
  std::string name;    // file stem, e.g. "101_3"
  std::string finger;  // e.g. "101"
  bool readable = false;
  scanner_api::nfiq::NfiqAnalysis analysis;
  std::vector<uint8_t> templ;
};

struct PairScore {
  int a = 0;  // image indices, a < b
  int b = 0;
  int score = 0;  // 0..10000
  bool genuine = false;
};

struct RatedDataset {
  std::vector<RatedImage> images;  // sorted by name
  std::vector<PairScore> pairs;
};

// Reads, rates and matches every .pgm or .bmp image of `folder` on
// `threads` threads; nothing when the folder cannot be listed.
std::optional<RatedDataset> RateDataset(const std::string& folder, int threads);

// Threshold of the lowest score whose FMR over `pairs` is at most
// `fmr_percent`.
int ThresholdAtFmr(const std::vector<PairScore>& pairs, double fmr_percent);

// Matcher utility of each image: the mean over its genuine pairs of the
// pair's score relative to `threshold`, capped at `cap` (1 = just accepted).
std::vector<double> GenuineUtility(const RatedDataset& set, int threshold, double cap = 2.0);

// Spearman rank correlation (ties get their mean rank); 0 when undefined.
double Spearman(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace fp_quality
