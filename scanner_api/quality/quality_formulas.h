// The two quality measures the scanner API derives from an NFIQ result: the
// feature score (from the block quality map and the reliable minutiae) and
// the segmentation quality (from the class, lowered when the map's mean
// level is low). Both are 0..100.
#pragma once

#include "scanner_api/nfiq/nfiq_result.h"

namespace scanner_api {

// With this many minutiae or fewer an image has no usable features: feature
// score 0, and the raw class counts as a failure (class 5).
inline constexpr int kFewestMinutiae = 5;
// Reliability from which a minutia counts towards the feature score.
inline constexpr double kReliableMinutia = 0.2;
// Maps of this many blocks or fewer are too small to lower the
// segmentation quality.
inline constexpr int kSmallestRatedMap = 16;

// 20 at or above hi, 0 at or below lo, linear (integer division) between.
int QualityStep(int x, int lo, int hi);

int FeatureScore(const scanner_api::nfiq::NfiqResult& result);
int SegmentationQuality(const scanner_api::nfiq::NfiqResult& result);

// True when the raw class is a failure: the estimator reported an error or
// found kFewestMinutiae minutiae or fewer.
bool ClassFailed(const scanner_api::nfiq::NfiqResult& result);

}  // namespace scanner_api
