// The scanner API's own steps around the engine's feature extraction:
// the size the captured image is resampled to, the refusal of images with
// too few gray levels, and the core-position check that tells the user
// where to move the finger.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"

namespace scanner_api {

// Resampling of a captured image before extraction: the target size and the
// two resolutions whose ratio the resampler uses.
struct ScalePlan {
  int width = 0;
  int height = 0;
  int source_resolution = 0;
  int target_resolution = 0;
};

// Largest side of a resampled image; far beyond any scanner, it keeps a
// corrupt setting from asking for an enormous buffer.
inline constexpr int kMaxScaledSide = 8192;

// The plan for a scanner of `kind` (a registered model's): from the settings'
// output resolution to their working resolution, enlarged by the model's
// extraction scale (the oldest model, kind 1, a further 8 %). nullopt for a
// kind no model registered, for sizes or resolutions that are not positive,
// and for a plan whose sides would be below 1 or above kMaxScaledSide.
[[nodiscard]] std::optional<ScalePlan> PlanExtractionScaling(
    int kind, int width, int height, const engine::ExtractorContext& settings);

// True for the kinds of the registered models (0..7 and 32).
[[nodiscard]] bool IsExtractableKind(int kind);

// False for images that cannot hold a fingerprint: fewer than 5 gray levels
// with more than 10 pixels each, or one level on more than 80 % of the
// pixels (compared in single precision, so exactly 80 % passes).
[[nodiscard]] bool PassesGrayLevelTest(std::span<const uint8_t> pixels);

// Mean position of the cores (singular points of type 1) shifted by the crop
// origin, and the hint for an image of width x height: 0 when the core lies
// in the middle half both ways, else the code naming where to move the
// finger; kCoreNotDetected (x, y = -1) without a core.
struct CoreCheck {
  int result = 0;
  int x = -1;
  int y = -1;
};
[[nodiscard]] CoreCheck CheckCorePosition(const engine::ExtractionInfo& info, int crop_x,
                                          int crop_y, int width, int height);

}  // namespace scanner_api
