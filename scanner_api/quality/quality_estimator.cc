#include "scanner_api/quality/quality_estimator.h"

#include <utility>

#include "platform/nfiq/nfiq_estimator.h"

namespace scanner_api {
namespace {

QualityEstimator& Installed() {
  static QualityEstimator estimator;
  return estimator;
}

}  // namespace

platform::nfiq::NfiqResult EstimateQuality(const uint8_t* image, int width, int height) {
  const QualityEstimator& estimator = Installed();
  if (estimator) return estimator(image, width, height);
  return platform::nfiq::RunNfiq(image, width, height);
}

ScopedQualityEstimator::ScopedQualityEstimator(QualityEstimator estimator)
    : previous_(std::exchange(Installed(), std::move(estimator))) {}

ScopedQualityEstimator::~ScopedQualityEstimator() { Installed() = std::move(previous_); }

}  // namespace scanner_api
