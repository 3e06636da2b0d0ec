/*
 * Decides whether and at what size a captured image goes to feature extraction, and afterwards
 * turns the core's position into a hint for the user. PlanExtractionScaling and
 * PassesGrayLevelTest come before the extractor, CheckCorePosition reads what it found. The
 * functions keep no state and report refusal through their return values.
 */
#include "scanner_api/templates/extraction_checks.h"

#include <algorithm>
#include <array>

#include "scanner_api/templates/template_results.h"
#include "sensor/registry/built_in_models.h"

namespace scanner_api {
namespace {

constexpr int kPercent = 100;

constexpr int kMinBusyLevels = 5;
constexpr int kBusyLevelPixels = 10;
constexpr float kMaxDominantShare = 0.8f;
constexpr uint8_t kCoreType = 1;

// The values index the rows and columns of kHints, so they must stay 0, 1 and 2.
enum Band { kLow = 0, kMiddle = 1, kHigh = 2 };

// The registered model of `kind`: what it extracts with; null for a kind no
// model registered.
const sensor::registry::ModelDescriptor* ModelOfKind(int kind) {
  return sensor::registry::BuiltInModels().FindByKind(kind);
}

// Both quarter marks belong to the middle: with an extent of 300, 74 is low, 75 to 225 middle and
// 226 high.
Band BandOf(int position, int extent) {
  if (position < extent / 4) return kLow;
  if (position > 3 * extent / 4) return kHigh;
  return kMiddle;
}

}  // namespace

bool IsExtractableKind(int kind) { return ModelOfKind(kind) != nullptr; }

std::optional<ScalePlan> PlanExtractionScaling(int kind, int width, int height,
                                               const engine::ExtractorContext& settings) {
  const sensor::registry::ModelDescriptor* model = ModelOfKind(kind);
  if (model == nullptr || model->extraction_scale_percent < 1 || width < 1 || height < 1 ||
      settings.outputResolution < 1 || settings.workResolution < 1) {
    return std::nullopt;
  }
  // Held in 64 bits because resolution, percentage and side are multiplied together. With 500 dpi
  // on both sides, a scale of 108 and a width of 300, this gives 54000 * 300 / 50000 = 324.
  int64_t source = settings.outputResolution;
  int64_t target = settings.workResolution;
  // Only an enlarging model scales both sides by the percentage: the
  // resampler is handed the resolutions themselves otherwise.
  if (model->extraction_scale_percent != kPercent) {
    source *= kPercent;
    target *= model->extraction_scale_percent;
  }
  const int64_t scaled_width = target * width / source;
  const int64_t scaled_height = target * height / source;
  // The upper limit also guarantees that both sides fit the int fields of the plan.
  if (scaled_width < 1 || scaled_height < 1 || scaled_width > kMaxScaledSide ||
      scaled_height > kMaxScaledSide) {
    return std::nullopt;
  }
  return ScalePlan{static_cast<int>(scaled_width), static_cast<int>(scaled_height),
                   static_cast<int>(source), static_cast<int>(target)};
}

bool PassesGrayLevelTest(std::span<const uint8_t> pixels) {
  std::array<int64_t, 256> counts{};
  for (const uint8_t p : pixels) ++counts[p];
  const auto busy =
      std::count_if(counts.begin(), counts.end(), [](int64_t n) { return n > kBusyLevelPixels; });
  const int64_t largest = *std::max_element(counts.begin(), counts.end());
  // An empty image fails because no level is busy. Of 1000 pixels, 800 on one level still pass if
  // four other levels have at least 11 each; 801 do not.
  return busy >= kMinBusyLevels &&
         !(static_cast<float>(largest) > kMaxDominantShare * static_cast<float>(pixels.size()));
}

CoreCheck CheckCorePosition(const engine::ExtractionInfo& info, int crop_x, int crop_y, int width,
                            int height) {
  int64_t sum_x = 0, sum_y = 0, cores = 0;
  // Clamped so that a count outside the arrays' range cannot lead the loop past their end.
  const int points = std::clamp(info.singularCount, 0, engine::kMaxSingularPoints);
  for (int i = 0; i < points; ++i) {
    if (info.singularType[i] != kCoreType) continue;
    sum_x += info.singularX[i] + crop_x;
    sum_y += info.singularY[i] + crop_y;
    ++cores;
  }
  // Must come before the means, which divide by the number of cores.
  if (cores == 0) return CoreCheck{kCoreNotDetected, -1, -1};
  const int x = static_cast<int>(sum_x / cores);
  const int y = static_cast<int>(sum_y / cores);
  // Rows: the core's horizontal band; columns: its vertical band.
  constexpr int kHints[3][3] = {
      {kCoreMoveRightBottom, kCoreMoveRight, kCoreMoveRightTop},
      {kCoreMoveBottom, kTemplateOk, kCoreMoveTop},
      {kCoreMoveLeftBottom, kCoreMoveLeft, kCoreMoveLeftTop},
  };
  // In a 300 x 400 image a core at (50, 200) is low across and middle down, which selects
  // kCoreMoveRight.
  return CoreCheck{kHints[BandOf(x, width)][BandOf(y, height)], x, y};
}

}  // namespace scanner_api
