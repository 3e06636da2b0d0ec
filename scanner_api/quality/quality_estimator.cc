/*
 * Sends each quality request to one process-wide estimator slot: an installed function answers
 * when the slot holds one, otherwise RunNfiq does.
 */
#include "scanner_api/quality/quality_estimator.h"

#include <utility>

#include "scanner_api/nfiq/nfiq_estimator.h"

namespace scanner_api {
namespace {

QualityEstimator& Installed() {
  static QualityEstimator estimator;
  return estimator;
}

}  // namespace

scanner_api::nfiq::NfiqResult EstimateQuality(const uint8_t* image, int width, int height) {
  const QualityEstimator& estimator = Installed();
  if (estimator) return estimator(image, width, height);
  return scanner_api::nfiq::RunNfiq(image, width, height);
}

ScopedQualityEstimator::ScopedQualityEstimator(QualityEstimator estimator)
    : previous_(std::exchange(Installed(), std::move(estimator))) {}

// Nested scopes must end in reverse order, or an older estimator replaces a newer one.
ScopedQualityEstimator::~ScopedQualityEstimator() { Installed() = std::move(previous_); }

}  // namespace scanner_api
