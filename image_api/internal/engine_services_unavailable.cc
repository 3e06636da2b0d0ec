// Stand-in for a tree without feature extraction and standard template
// records: the functions that need them report kUnavailable.
#include "image_api/internal/engine_services.h"

namespace image_api {

// Nothing is read or written, so set and info keep what the caller had in them.
EngineStatus ExtractFeaturesFromRows(engine::ExtractorContext*, engine::RowImage*,
                                     engine::MinutiaSet*, engine::ExtractionInfo*, int) {
  return EngineStatus::kUnavailable;
}

// The writers here share their signatures with those in standard_templates.cc, so a program can
// link only one of the two. Unlike those, they leave *length alone, and a caller must test the
// status before using it.
EngineStatus WriteIsoMinutiaeTemplate(const engine::ExtractorContext&, engine::MinutiaSet*,
                                      uint8_t, const StandardTemplateTarget&, int*) {
  return EngineStatus::kUnavailable;
}

EngineStatus WriteAnsiMinutiaeTemplate(const engine::ExtractorContext&, engine::MinutiaSet*,
                                       uint8_t, const StandardTemplateTarget&, int*) {
  return EngineStatus::kUnavailable;
}

// The minutia set is not cleared, so one that is reused still holds its earlier contents after
// this call.
EngineStatus ParseIsoMinutiaeTemplate(const uint8_t*, int, engine::MinutiaSet*,
                                      engine::ExtractionInfo*) {
  return EngineStatus::kUnavailable;
}

EngineStatus ParseAnsiMinutiaeTemplate(const uint8_t*, int, engine::MinutiaSet*,
                                       engine::ExtractionInfo*) {
  return EngineStatus::kUnavailable;
}

}  // namespace image_api
