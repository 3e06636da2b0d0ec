// Shared pieces of the models' end-to-end tests: four impressions of three
// synthetic fingers (A twice, B, C), the scanner API's extraction for one
// scanner kind, and one 1:1 verification.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"
#include "sim/fingerprint/fingerprint_generator.h"

namespace scanner_api::testing {

// Impressions A, A', B, C of width x height: the masters come from
// `master_seed` (fingers 1..3), the impressions from `first_seed` onwards.
std::vector<sim::fingerprint::Impression> FourImpressions(int width, int height,
                                                          uint64_t master_seed,
                                                          uint64_t first_seed);

// The extraction of a scanner of `kind` at 500 dpi, into the compact template;
// a failed extraction is a test failure and gives an empty template.
class ModelExtraction {
 public:
  ModelExtraction(int kind, int width, int height);
  ~ModelExtraction();

  std::vector<uint8_t> Extract(const uint8_t* image);

 private:
  int kind_;
  int width_;
  int height_;
  engine::ExtractorContext settings_;
  std::unique_ptr<engine::MinutiaSet> set_;
  std::unique_ptr<engine::ExtractionInfo> info_;
};

// QVM_Verify's verdict on two templates (1 match, 0 not, -1 when the call failed).
int VerifyTemplates(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace scanner_api::testing
