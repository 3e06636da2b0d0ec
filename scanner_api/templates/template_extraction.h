// QVS_ExtractEx without the scanner table: turns a scanner's captured image
// into a template of its template type, with the image quality and, when
// asked for, the core-position check.
//
// The steps: resample the image to the extractor's working resolution,
// refuse images with too few gray levels, run the engine's extraction with
// the scanner's settings into its work area, require more than 9 minutiae,
// check the core position, write the template.
//
//   ExtractionSource source{record.kind, record.image.data(), record.width,
//                           record.height, record.resolution};
//   ExtractionOptions options{record.templateType, record.detectCore,
//                             record.minutiaeSelection};
//   CorePosition core{record.coreX, record.coreY};
//   int result = ExtractTemplate(source, options, settings, work, max_size,
//                                out, &size, &quality, &core);
//
// Thread-safety: one call at a time per settings object and work area.
#pragma once

#include <cstdint>

#include "engine/core/extractor_context.h"
#include "scanner_api/templates/template_types.h"

namespace scanner_api {

// The captured image of one scanner: width x height bytes, rows top to
// bottom, at `resolution` dpi.
struct ExtractionSource {
  int kind = -1;
  const uint8_t* image = nullptr;
  int width = 0;
  int height = 0;
  int resolution = 500;
};

// The scanner's extraction settings kept outside the extractor context.
struct ExtractionOptions {
  int template_type = kTemplateCompact;
  int detect_core = 0;         // 0: no core check
  int minutiae_selection = 0;  // 1: the selection that keeps the template to 384 bytes
};

// Core position of the last extraction with core detection, in pixels of the
// captured image; -1, -1 when none was found.
struct CorePosition {
  int x = -1;
  int y = -1;
};

// Results:
//  - 0, or a core-check code -351..-359 with the template written all the
//    same (-351: no core; `core` then holds -1, -1);
//  - -302 (kTemplateExtractionFailed): the image was refused, extraction
//    failed, 9 minutiae or fewer, or no template of the type fits max_size;
//  - -1: `source.kind` is no registered model's kind (0..7 or 32);
//  - -112: null settings, work area, template buffer or quality, or max_size
//    below 1.
// *quality receives the extraction's quality whenever the extractor ran
// (also with too few minutiae). `template_size` may be null. `core` is
// written only when options.detect_core is set; it may be null.
[[nodiscard]] int ExtractTemplate(const ExtractionSource& source, const ExtractionOptions& options,
                                  engine::ExtractorContext* settings, const TemplateWorkSet& work,
                                  int max_size, uint8_t* template_out, int* template_size,
                                  int* quality, CorePosition* core);

}  // namespace scanner_api
