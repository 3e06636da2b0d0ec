// Our NFIQ 1 stand-in: rates a 500 dpi, 8-bit gray image the way the NFIQ 1
// design describes (block quality map, minutiae with reliabilities, eleven
// features, a small network giving a class 1..5), built entirely on our own
// engine. Its classes follow NFIQ's scale but are ours, not NIST's.
//
// Thread-safety: stateless; may be called from any thread.
#pragma once

#include <cstdint>

#include "scanner_api/nfiq/nfiq_features.h"
#include "scanner_api/nfiq/nfiq_result.h"

namespace scanner_api::nfiq {

// Smallest and largest image side the stand-in rates; anything else is an
// error (status kImageRefused, class 5) and no pixel is read.
inline constexpr int kMinImageSide = 32;
inline constexpr int kMaxImageSide = 2048;
inline constexpr int kImageRefused = -2;

struct NfiqAnalysis {
  NfiqResult result;
  NfiqFeatures features{};
};

// The full analysis (the training tool also needs the features).
NfiqAnalysis AnalyseImage(const uint8_t* image, int width, int height);

// The result alone; the scanner API's default quality estimator.
NfiqResult RunNfiq(const uint8_t* image, int width, int height);

}  // namespace scanner_api::nfiq
