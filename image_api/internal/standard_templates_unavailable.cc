// Stand-in for a tree without the ISO/IEC 19794-2 and ANSI INCITS 378
// template writers and parsers: those template types report kUnavailable.
#include "image_api/internal/engine_services.h"

namespace image_api {

EngineStatus WriteIsoMinutiaeTemplate(const engine::ExtractorContext&, engine::MinutiaSet*,
                                      uint8_t, const StandardTemplateTarget&, int*) {
  return EngineStatus::kUnavailable;
}

EngineStatus WriteAnsiMinutiaeTemplate(const engine::ExtractorContext&, engine::MinutiaSet*,
                                       uint8_t, const StandardTemplateTarget&, int*) {
  return EngineStatus::kUnavailable;
}

EngineStatus ParseIsoMinutiaeTemplate(const uint8_t*, int, engine::MinutiaSet*,
                                      engine::ExtractionInfo*) {
  return EngineStatus::kUnavailable;
}

EngineStatus ParseAnsiMinutiaeTemplate(const uint8_t*, int, engine::MinutiaSet*,
                                       engine::ExtractionInfo*) {
  return EngineStatus::kUnavailable;
}

}  // namespace image_api
