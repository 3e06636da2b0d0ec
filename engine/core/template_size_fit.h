// Crops a MinutiaSet and its block map until its compact template fits a
// size limit: the frame shrinks to the foreground box, the layout falls back
// to a nibble-packed map and 4-byte records, and then 16-pixel strips are cut
// away (from the side farthest from the finger's centre, or from the bottom)
// until the template fits. Coordinates are shifted to the new frame and the
// crop origin is added to the context's cropX, cropY. Minutiae outside the
// foreground box are dropped before the layout is chosen: no crop can keep
// them, so they do not count against the limit.
#pragma once

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"

namespace engine {

// `info` may be null: the centre is then always the minutiae's mean and no
// singular point is moved.
void FitToTemplateSize(ExtractorContext* context, MinutiaSet* set, ExtractionInfo* info, int limit);

// As FitToTemplateSize, but cuts rows from the bottom only. Callers pass the
// limit already capped at 384.
void FitToTemplateSizeFromBottom(ExtractorContext* context, MinutiaSet* set, ExtractionInfo* info,
                                 int limit);

}  // namespace engine
