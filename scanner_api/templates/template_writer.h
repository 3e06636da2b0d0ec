// Writes a minutia set as a template of one of the scanner API's template
// types into a caller's buffer of a given size: the last step of extraction
// and of template selection.
//
// Every type is held to the caller's size. The card formats are written as
// a whole record first and handed out only when it fits both the caller's
// buffer and the kit's card limit of 1024 bytes; a record that does not fit
// is refused rather than copied past the buffer.
//
// Thread-safety: plain functions over the caller's objects.
#pragma once

#include <cstdint>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"
#include "scanner_api/templates/template_types.h"

namespace scanner_api {

// Offsets added to the minutiae of an ANSI INCITS 378 record: the crop
// origin of the extraction that found them, or 0, 0 for sets read from
// templates.
struct AnsiOffsets {
  int x = 0;
  int y = 0;
};

// Writes `set` as `template_type` (any value outside 2001..2005 as 2001)
// into `out`, which holds `max_size` bytes. kTemplateOk with the length in
// *length; kTemplateExtractionFailed when no template of that type fits
// `max_size` (a card record longer than min(max_size, 1024) included), in
// which case *length is 0. The compact and ISO writers may shrink `set`;
// `settings` receives the compact layout chosen. ISO records are shifted by
// the settings' crop origin.
[[nodiscard]] int WriteTemplateOfType(int template_type, engine::ExtractorContext* settings,
                                      engine::MinutiaSet* set, uint8_t key_byte,
                                      const TemplateFrame& frame, AnsiOffsets ansi_offsets,
                                      int max_size, uint8_t* out, int* length);

}  // namespace scanner_api
