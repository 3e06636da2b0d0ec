// Extraction settings of each extractor mode: the mode table and the preset
// each mode applies over the engine defaults.
#pragma once

#include <optional>

#include "engine/core/extractor_context.h"

namespace image_api {

// The preset kind of a mode 1001..1008, nullopt for any other mode.
[[nodiscard]] std::optional<int> PresetKindOfMode(int mode);

// Writes the preset of `kind` over the settings (already at engine defaults).
void ApplyModePreset(engine::ExtractorContext* settings, int kind);

}  // namespace image_api
