// Stand-in while the extraction presets are not part of the tree: every mode
// keeps the engine defaults.
#include "image_api/internal/mode_presets.h"

namespace image_api {

void ApplyModePreset(engine::ExtractorContext*, int) {}

}  // namespace image_api
