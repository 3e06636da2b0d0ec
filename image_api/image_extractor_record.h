// The state behind one extractor handle: extraction mode and settings, the
// working minutia set of the last extraction or template parse, the
// parameters and the template cipher key.
//
// Not synchronised: calls on one handle are serialised by the caller.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/rijndael_context.h"
#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"
#include "image_api/qve_api.h"

namespace image_api {

inline constexpr int kDefaultTemplateSize = 384;

struct ImageExtractorRecord {
  int mode = kQveModeDefault;
  engine::ExtractorContext settings;
  std::unique_ptr<engine::MinutiaSet> minutiae;
  std::unique_ptr<engine::ExtractionInfo> info;
  int detect_core = 0;
  int template_size = kDefaultTemplateSize;  // a multiple of 32 in 256..1024
  int iso_flag = 0;
  int template_type = kQveTemplateCompact;  // other values act as 2001
  crypto::RijndaelContext cipher;           // holds the default template key until one is set
};

}  // namespace image_api
