// The seam between the quality functions and the NFIQ estimator behind
// them. By default it is our NFIQ 1 stand-in (platform/nfiq); tests install
// an estimator that returns the result they need.
//
// Thread-safety: the estimator may be called from any thread; install one
// only while no quality call runs.
#pragma once

#include <cstdint>
#include <functional>

#include "scanner_api/nfiq/nfiq_result.h"

namespace scanner_api {

// Rates width x height gray bytes (valid sizes, non-null image).
using QualityEstimator =
    std::function<scanner_api::nfiq::NfiqResult(const uint8_t* image, int width, int height)>;

// Runs the installed estimator.
scanner_api::nfiq::NfiqResult EstimateQuality(const uint8_t* image, int width, int height);

// Installs `estimator` (an empty one restores the stand-in) for the life of
// the object, then puts the previous one back.
class ScopedQualityEstimator {
 public:
  explicit ScopedQualityEstimator(QualityEstimator estimator);
  ~ScopedQualityEstimator();
  ScopedQualityEstimator(const ScopedQualityEstimator&) = delete;
  ScopedQualityEstimator& operator=(const ScopedQualityEstimator&) = delete;

 private:
  QualityEstimator previous_;
};

}  // namespace scanner_api
