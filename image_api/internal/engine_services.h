// The engine operations the extraction API calls beyond the engine core,
// with the arguments the extractor always passes filled in: feature
// extraction and the ISO/IEC 19794-2 and ANSI INCITS 378 template writers
// and parsers.
#pragma once

#include <cstdint>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"
#include "engine/core/row_image.h"

namespace image_api {

enum class EngineStatus { kOk, kFailed };

[[nodiscard]] EngineStatus ExtractFeaturesFromRows(engine::ExtractorContext* settings,
                                                   engine::RowImage* image, engine::MinutiaSet* set,
                                                   engine::ExtractionInfo* info, int size_limit);

struct StandardTemplateTarget {
  uint8_t* output;  // room for size_limit bytes
  int size_limit;
  int width;  // of the caller's image
  int height;
  int resolution;
};

[[nodiscard]] EngineStatus WriteIsoMinutiaeTemplate(const engine::ExtractorContext& settings,
                                                    engine::MinutiaSet* set, uint8_t key_byte,
                                                    const StandardTemplateTarget& target,
                                                    int* length);
[[nodiscard]] EngineStatus WriteAnsiMinutiaeTemplate(const engine::ExtractorContext& settings,
                                                     engine::MinutiaSet* set, uint8_t key_byte,
                                                     const StandardTemplateTarget& target,
                                                     int* length);

[[nodiscard]] EngineStatus ParseIsoMinutiaeTemplate(const uint8_t* bytes, int length,
                                                    engine::MinutiaSet* set,
                                                    engine::ExtractionInfo* info);
[[nodiscard]] EngineStatus ParseAnsiMinutiaeTemplate(const uint8_t* bytes, int length,
                                                     engine::MinutiaSet* set,
                                                     engine::ExtractionInfo* info);

}  // namespace image_api
