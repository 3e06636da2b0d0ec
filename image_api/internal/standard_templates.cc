/*
 * Adapts the engine's ISO and ANSI record functions to one calling convention, turning their
 * differing arguments and results into an EngineStatus. Each writer collects the length in a local
 * that starts at zero, so an engine call that stores nothing counts as a failure.
 */
#include "engine/records/standard_records.h"
#include "image_api/internal/engine_services.h"

namespace image_api {
namespace {

// What the extractor states in the ANSI record about a finger it knows
// nothing of: position unknown, live-scan plain impression, quality 60.
constexpr int kAnsiFingerPosition = 0;
constexpr int kAnsiImpressionType = 0;
constexpr int kAnsiFingerQuality = 60;

EngineStatus StatusOf(bool done) { return done ? EngineStatus::kOk : EngineStatus::kFailed; }

}  // namespace

EngineStatus WriteIsoMinutiaeTemplate(const engine::ExtractorContext& settings,
                                      engine::MinutiaSet* set, uint8_t key_byte,
                                      const StandardTemplateTarget& target, int* length) {
  int written = 0;
  // The ISO writer takes the settings whole, and success is judged by the written length alone.
  engine::WriteIsoTemplate(settings, set, key_byte, target.output, &written, target.size_limit,
                           target.width, target.height, target.resolution);
  *length = written;
  return StatusOf(written > 0);
}

EngineStatus WriteAnsiMinutiaeTemplate(const engine::ExtractorContext& settings,
                                       engine::MinutiaSet* set, uint8_t key_byte,
                                       const StandardTemplateTarget& target, int* length) {
  int written = 0;
  // The ANSI writer gets just the crop origin from the settings, and its result must be nonzero as
  // well as the length positive. The length is stored for the caller even when the status is
  // kFailed.
  const int done = engine::WriteAnsiTemplate(
      *set, key_byte, settings.cropX, settings.cropY, target.output, &written, target.size_limit,
      target.width, target.height, kAnsiFingerPosition, kAnsiImpressionType, kAnsiFingerQuality);
  *length = written;
  return StatusOf(done != 0 && written > 0);
}

EngineStatus ParseIsoMinutiaeTemplate(const uint8_t* bytes, int length, engine::MinutiaSet* set,
                                      engine::ExtractionInfo* info) {
  // The ISO parser takes its destinations first and the bytes last, the reverse of the ANSI parser
  // below; in both, zero means failure.
  return StatusOf(engine::ParseIsoTemplate(set, info, bytes, length) != 0);
}

EngineStatus ParseAnsiMinutiaeTemplate(const uint8_t* bytes, int length, engine::MinutiaSet* set,
                                       engine::ExtractionInfo* info) {
  return StatusOf(engine::ParseAnsiTemplate(bytes, length, set, info) != 0);
}

}  // namespace image_api
