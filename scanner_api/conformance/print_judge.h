// PrintJudge: tells whether an image a scanner handed out shows one finger's
// print, the way an application that received it would be hurt: the kit's
// own extraction for the scanner's kind turns the image into a template, and
// the matcher verifies it against the finger's template. Byte equality tells
// only the exact repeat; a hung sensor's print often reaches the application
// as new bytes (another readout of the same frozen image, a frame read after
// the one taken, a capture fused anew from frozen frames), and those verify
// as the finger all the same.
//
// The decision is the matcher's own at its default security level (4, a threshold of 0.0335):
// what an application that keeps the matcher's defaults accepts. On the virtual scanners' prints
// another readout of the same finger scores 0.9999, a capture fused anew from the frozen frames of
// a finger taken by another kind of capture 0.15 to 0.21, and another finger at most 0.0024. An
// image the extraction refuses (an empty platen, a uniform frame, too few minutiae) is nobody's
// print.
//
// Thread-safety: one call at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"

namespace scanner_api::conformance {

// One image of `kind`'s scanner at 500 dpi, width x height gray bytes.
struct HandedOutImage {
  std::span<const uint8_t> pixels;
  int width = 0;
  int height = 0;
};

struct PrintVerdict {
  bool extracted = false;  // the extraction made a template of the image
  bool verified = false;   // the matcher's verdict: the same finger
  float score = 0;         // the matcher's score (0 without a template)
};

class PrintJudge {
 public:
  // A judge for scanners of internal kind `kind`.
  explicit PrintJudge(int kind);
  ~PrintJudge();
  PrintJudge(const PrintJudge&) = delete;
  PrintJudge& operator=(const PrintJudge&) = delete;

  // The template of `image` by the scanner API's extraction for the kind;
  // none when the extraction refuses it.
  [[nodiscard]] std::optional<std::vector<uint8_t>> Template(const HandedOutImage& image);

  // Whether `image` shows the finger of `finger` (a template of Template).
  [[nodiscard]] PrintVerdict Judge(const HandedOutImage& image, const std::vector<uint8_t>& finger);

 private:
  int kind_;
  engine::ExtractorContext settings_;
  std::unique_ptr<engine::MinutiaSet> set_;
  std::unique_ptr<engine::ExtractionInfo> info_;
  void* matcher_ = nullptr;
};

// "score 0.9998 (verified)", for failure messages.
std::string Describe(const PrintVerdict& verdict);

}  // namespace scanner_api::conformance
