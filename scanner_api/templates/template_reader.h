// Reads a template of one of the scanner API's template types into a
// scanner's work area, and QVS_GetFeatureNumber's count over it.
//
// Template bytes come from callers and are untrusted: each type is checked
// against the size given before it is read (a compact template's header
// may claim more bytes than the caller has), and a template that does not
// read is reported as such instead of leaving the previous template's
// minutiae in place to be counted or matched.
//
// Thread-safety: plain functions over the caller's objects.
#pragma once

#include <cstdint>

#include "engine/core/minutia_set.h"
#include "scanner_api/templates/template_types.h"

namespace scanner_api {

// Reads `size` bytes as `template_type` (any value outside 2001..2005 as
// 2001) into the set and info. kTemplateOk; kTemplateUnknownFormat when the
// bytes are not a readable template of that type; kTemplateInvalidParameters
// for null pointers or a negative size.
[[nodiscard]] int ReadTemplateIntoSet(int template_type, const uint8_t* bytes, int size,
                                      engine::MinutiaSet* set, engine::ExtractionInfo* info);

// QVS_GetFeatureNumber over a scanner's work area: reads the template and
// writes its minutiae count. kTemplateOk; kTemplateInvalidParameters for a
// null template or count (or a work area without its records);
// kTemplateUnknownFormat when the template does not read (*number is left
// alone). Writes the function's log entry.
[[nodiscard]] int CountTemplateMinutiae(int template_type, const TemplateWorkSet& work,
                                        const uint8_t* template_in, int size, int* number);

}  // namespace scanner_api
