// Per-scanner-kind extractor presets: the engine defaults with each scanner
// model's contrast and segmentation thresholds, working resolution and
// template header on top. Every scanner record starts from these; the image
// extraction API uses kind 128. Which preset a scanner model's records start
// from is its registry entry's `extraction_preset`.
#pragma once

#include "engine/core/extractor_context.h"

namespace scanner_api {

// Scanner kinds with a preset of their own.
inline constexpr int kImageExtractionKind = 128;

// Runs InitExtractorContext, then writes the kind's values and normalises
// the settings. Returns 1 when the kind has a preset (0..7, 32, 128), else 0
// with the engine defaults left in place.
int ApplyExtractionDefaults(int kind, engine::ExtractorContext* settings);

}  // namespace scanner_api
