// Image quality score 0..100 of a finished extraction, from the number of
// minutiae, the share and shape of the foreground in the block map, the mean
// direction weakness and (by formula) the singular points.
#pragma once

#include "engine/core/minutia_set.h"

namespace engine {

// 20 at or above hi, 0 at or below lo, linear in between.
int QualityRamp(int v, int lo, int hi);

// Quality by variant (formulas 0 and 2 share one); other variants return
// `unchanged`.
int ExtractionQuality(const MinutiaSet& set, const ExtractionInfo& info, int mean_weakness,
                      int variant, int unchanged);

// The last step of formula 3: maps the combined score c to 0..100.
int MapCombinedScore(int c);

}  // namespace engine
