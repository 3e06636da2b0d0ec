// The small network that turns the eleven features into a class 1 (best) ..
// 5 (worst): features scaled by fixed per-feature divisors, one hidden layer
// of logistic units, five outputs, the largest output wins. Its weights are
// ours, produced by the training tool in bench/nfiq_train from our own
// matcher's scores (see quality_network_weights.inc for how and on what);
// they are not NIST's and its classes are not NFIQ's, only a stand-in on
// the same scale.
#pragma once

#include "scanner_api/nfiq/nfiq_features.h"

namespace scanner_api::nfiq {

inline constexpr int kHiddenUnits = 8;
inline constexpr int kClassCount = 5;

struct QualityNetworkWeights {
  double scale[kFeatureCount];                     // feature divisors
  double hidden[kHiddenUnits][kFeatureCount + 1];  // last column: bias
  double output[kClassCount][kHiddenUnits + 1];    // last column: bias
};

// The committed weights.
const QualityNetworkWeights& DefaultQualityNetworkWeights();

// Output activations (index 0 = class 1).
void QualityNetworkOutputs(const QualityNetworkWeights& weights, const NfiqFeatures& features,
                           double outputs[kClassCount]);

// Class 1..5 of the largest output.
int QualityNetworkClass(const QualityNetworkWeights& weights, const NfiqFeatures& features);

}  // namespace scanner_api::nfiq
