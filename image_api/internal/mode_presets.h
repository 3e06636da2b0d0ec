// The extractor's modes and the extraction preset kind each one selects.
#pragma once

#include <optional>

namespace image_api {

// The preset kind of a mode 1001..1008, nullopt for any other mode.
[[nodiscard]] std::optional<int> PresetKindOfMode(int mode);

}  // namespace image_api
