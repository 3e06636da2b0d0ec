// Turns an ISO/IEC 19794-2 or ANSI INCITS 378 record template by 180 degrees
// in place, for the matcher's template turn. The record is validated first:
// a damaged record is refused and left as it was.
#pragma once

#include <cstdint>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"

namespace engine {

// Records whose length bytes 8 and 9 are both 0 are taken as ISO records,
// others as ANSI. The minutiae are read into `probe`, turned into `gallery`
// and written back over `bytes` (at most `size` bytes) with the input's
// image size and key byte, at 500 dpi. Returns 1, or 0 when the bytes are
// not a valid record of that kind.
int RotateStandardTemplate(const ExtractorContext& context, MinutiaSet* probe, MinutiaSet* gallery,
                           uint8_t* bytes, int size);

}  // namespace engine
