// The steps of template extraction that belong to the extraction API rather
// than to the engine: bringing the image to the extractor's working
// resolution, refusing images with too few gray levels, and turning the
// core position into a hint where to move the finger.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"

namespace image_api {

// Image size and resolutions for the resampling before extraction. The
// resolutions matter only as a ratio.
struct ScalePlan {
  int width = 0;
  int height = 0;
  int source_resolution = 0;
  int target_resolution = 0;
};

// Largest side of the resampled image; a tiny stated resolution would
// otherwise ask for an enormous one.
inline constexpr int kMaxScaledSide = 4096;

// The resampling from `resolution` to `working_resolution`, also scaled by
// 108 / 100 when `scale_108` is set. nullopt when the scaled image would be
// empty or larger than kMaxScaledSide on a side.
[[nodiscard]] std::optional<ScalePlan> PlanScaling(int width, int height, int resolution,
                                                   int working_resolution, bool scale_108);

// False for images that cannot hold a fingerprint: fewer than 5 gray levels
// with more than 10 pixels each, or one level covering more than 80% of the
// pixels.
[[nodiscard]] bool PassesGrayLevelTest(std::span<const uint8_t> pixels);

// 0 when the mean core lies in the middle half of the image in both
// directions, else the result code that says where to move the finger;
// kQveCoreNotDetected without a core. The extractor hands the core back at
// its output resolution, relative to the crop origin of `settings` (also at
// that resolution); the position is brought back through the working
// resolution and the scaling plan to the caller's width x height pixels
// before the comparison.
[[nodiscard]] int CoreHint(const engine::ExtractionInfo& info,
                           const engine::ExtractorContext& settings, const ScalePlan& plan,
                           int width, int height);

}  // namespace image_api
