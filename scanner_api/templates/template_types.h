// Template type codes of the scanner API and the small records its template
// functions take instead of a scanner handle: the caller (the scanner table)
// hands over the image, the per-scanner settings and the work area of the
// scanner it looked up, so these functions never see the table.
#pragma once

#include <cstdint>

#include "engine/core/minutia_set.h"

namespace scanner_api {

// Template types. A stored type outside 2001..2005 is written and read as
// the compact template.
inline constexpr int kTemplateCompact = 2001;
inline constexpr int kTemplateIso = 2002;
inline constexpr int kTemplateAnsi = 2003;
inline constexpr int kTemplateCompactCard = 2004;
inline constexpr int kTemplateNormalCard = 2005;

// Largest card-format template the kit hands out.
inline constexpr int kMaxCardTemplateSize = 1024;
// Template size of the calls without a size argument (QVS_Extract,
// QVS_SelectTemplate).
inline constexpr int kDefaultTemplateLimit = 384;

// The type a stored template-type value stands for.
constexpr int EffectiveTemplateType(int type) {
  return type >= kTemplateCompact && type <= kTemplateNormalCard ? type : kTemplateCompact;
}

// A scanner's work area: the minutiae of its last extraction or template
// read, and what extraction learnt besides them. Owned by the caller.
struct TemplateWorkSet {
  engine::MinutiaSet* set = nullptr;
  engine::ExtractionInfo* info = nullptr;
};

// The image frame templates describe: the captured image's size and
// resolution (dpi).
struct TemplateFrame {
  int width = 0;
  int height = 0;
  int resolution = 500;
};

}  // namespace scanner_api
