/*
 * Resets extractor settings, reconciles the smoothing values with the enhancement level and maps a
 * mode to a minutia threshold.
 */
#include "engine/core/extractor_context.h"

#include <algorithm>

namespace engine {

void InitExtractorContext(ExtractorContext* context) {
  // Saved first because assigning a fresh context would clear them.
  const int32_t crop_width = context->cropWidth;
  const int32_t crop_height = context->cropHeight;
  *context = ExtractorContext{};
  context->cropWidth = crop_width;
  context->cropHeight = crop_height;
}

void NormalizeExtractorContext(ExtractorContext* context) {
  // The clamp also keeps the index into the four-entry preset table within bounds.
  context->enhanceLevel = std::clamp(context->enhanceLevel, -1, 3);
  struct Smoothing {
    int32_t passes, base, steps;
  };
  static constexpr Smoothing kByLevel[] = {
      {.passes = 0, .base = 0, .steps = 0},
      {.passes = 1, .base = 0, .steps = 0},
      {.passes = 2, .base = 0, .steps = 0},
      {.passes = 2, .base = 0, .steps = 4},
  };
  if (context->enhanceLevel >= 0) {
    const Smoothing& s = kByLevel[context->enhanceLevel];
    context->smoothPasses = s.passes;
    context->passBase = s.base;
    context->passSteps = s.steps;
    return;
  }
  context->passBase = std::clamp(context->passBase, 0, 7);
  // Only custom level -1 gets here. The base takes its share of the 7 passes first: base 5 with 4
  // steps leaves 2 steps. smoothPasses stays as the caller set it.
  context->passSteps = std::min(context->passSteps, 7 - context->passBase);
}

int MinimumMinutiae(const ExtractorContext& context) {
  switch (context.minMinutiaeMode) {
    case 0:
      return 10;
    case 1:
      return 12;
    default:
      return 15;
  }
}

}  // namespace engine
