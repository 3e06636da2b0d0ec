/*
 * Runs one forward pass: the features, each divided by its scale, feed a logistic hidden layer,
 * whose values feed linear outputs, and the index of the largest output plus one is the class.
 */
#include "scanner_api/nfiq/quality_network.h"

#include <cmath>

namespace scanner_api::nfiq {
namespace {

double Logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

}  // namespace

const QualityNetworkWeights& DefaultQualityNetworkWeights() {
  static const QualityNetworkWeights weights = {
#include "scanner_api/nfiq/quality_network_weights.inc"
  };
  return weights;
}

void QualityNetworkOutputs(const QualityNetworkWeights& weights, const NfiqFeatures& features,
                           double outputs[kClassCount]) {
  double hidden[kHiddenUnits];
  for (int h = 0; h < kHiddenUnits; ++h) {
    double sum = weights.hidden[h][kFeatureCount];
    for (int i = 0; i < kFeatureCount; ++i) {
      // A divisor of zero or less counts as 1, so the feature enters unscaled instead of dividing
      // by zero.
      const double scale = weights.scale[i] > 0 ? weights.scale[i] : 1.0;
      sum += weights.hidden[h][i] * (features[i] / scale);
    }
    hidden[h] = Logistic(sum);
  }
  for (int c = 0; c < kClassCount; ++c) {
    double sum = weights.output[c][kHiddenUnits];
    for (int h = 0; h < kHiddenUnits; ++h) sum += weights.output[c][h] * hidden[h];
    outputs[c] = sum;
  }
}

int QualityNetworkClass(const QualityNetworkWeights& weights, const NfiqFeatures& features) {
  double outputs[kClassCount];
  QualityNetworkOutputs(weights, features, outputs);
  int best = 0;
  for (int c = 1; c < kClassCount; ++c) {
    // The comparison is strict, so a tie goes to the lower, better class.
    if (outputs[c] > outputs[best]) best = c;
  }
  return best + 1;
}

}  // namespace scanner_api::nfiq
