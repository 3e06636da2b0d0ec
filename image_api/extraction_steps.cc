/*
 * Three steps around feature extraction that share no state. PlanScaling fixes the size and ratio
 * for resampling, PassesGrayLevelTest judges pixels from a histogram, and CoreHint undoes the
 * ratio to place the core in the caller's image. CoreHint therefore needs the same plan the
 * extracted image was scaled with. Coordinates and sizes are computed in 64-bit integers, and
 * divisions drop the fraction.
 */
#include "image_api/extraction_steps.h"

#include <algorithm>
#include <array>

#include "image_api/qve_api.h"

namespace image_api {
namespace {

constexpr int kScalePercent = 108;
constexpr int kMinBusyLevels = 5;
constexpr int kBusyLevelPixels = 10;
constexpr float kMaxDominantShare = 0.8f;
constexpr uint8_t kCoreType = 1;

// Column of the hint table by the core's vertical position.
enum class Band { kLow, kMiddle, kHigh };

// Both limits belong to the middle: for an extent of 400, 99 is low, 100 to 300 are middle and 301
// is high. Positions outside the image fall into the outer bands.
Band BandOf(int position, int extent) {
  if (position < extent / 4) return Band::kLow;
  if (position > 3 * extent / 4) return Band::kHigh;
  return Band::kMiddle;
}

}  // namespace

std::optional<ScalePlan> PlanScaling(int width, int height, int resolution, int working_resolution,
                                     bool scale_108) {
  if (width <= 0 || height <= 0 || resolution <= 0 || working_resolution <= 0) return std::nullopt;
  int64_t source = resolution;
  int64_t target = working_resolution;
  // The 108 percent goes into the ratio itself, so the plan carries it on to CoreHint: 500 to 500
  // becomes 50000 to 54000, and a width of 300 becomes 324.
  if (scale_108) {
    source *= 100;
    target *= kScalePercent;
  }
  const int64_t scaled_width = int64_t{width} * target / source;
  const int64_t scaled_height = int64_t{height} * target / source;
  // Tested while still 64-bit, since narrowing an oversized side to int first could make it look
  // acceptable.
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
  // Exactly 10 pixels do not make a level busy. An empty span has no busy levels and so fails on
  // the first condition.
  return busy >= kMinBusyLevels &&
         static_cast<float>(largest) <= kMaxDominantShare * static_cast<float>(pixels.size());
}

int CoreHint(const engine::ExtractionInfo& info, const engine::ExtractorContext& settings,
             const ScalePlan& plan, int width, int height) {
  int64_t sum_x = 0, sum_y = 0, cores = 0;
  // The count is clamped to the array size before it bounds the indexing below.
  const int points = std::clamp(info.singularCount, 0, engine::kMaxSingularPoints);
  for (int i = 0; i < points; ++i) {
    if (info.singularType[i] != kCoreType) continue;
    sum_x += info.singularX[i] + settings.cropX;
    sum_y += info.singularY[i] + settings.cropY;
    ++cores;
  }
  // Must come before the means, which divide by the number of cores.
  if (cores == 0) return kQveCoreNotDetected;
  // Output resolution -> working resolution -> the caller's pixels. The
  // extractor converts nothing at a working resolution of 500.
  const int64_t work = std::max(settings.workResolution, 1);
  const int64_t output =
      settings.workResolution == 500 ? work : std::max(settings.outputResolution, 1);
  // Both conversions form one fraction, so only one division rounds after the mean. With equal
  // work and output resolutions and a plan of 50000 to 54000, a mean x of 216 comes back as 200.
  const int64_t numerator = work * std::max(plan.source_resolution, 1);
  const int64_t denominator = output * std::max(plan.target_resolution, 1);
  const int64_t x = sum_x / cores * numerator / denominator;
  const int64_t y = sum_y / cores * numerator / denominator;
  constexpr int kHints[3][3] = {
      // y low, middle, high
      {kQveMoveRightBottom, kQveMoveRight, kQveMoveRightTop},  // x low
      {kQveMoveBottom, kQveOk, kQveMoveTop},                   // x middle
      {kQveMoveLeftBottom, kQveMoveLeft, kQveMoveLeftTop},     // x high
  };
  // The x band picks the row and the y band the column: a core too far left at middle height gives
  // kQveMoveRight.
  return kHints[static_cast<int>(BandOf(static_cast<int>(x), width))]
               [static_cast<int>(BandOf(static_cast<int>(y), height))];
}

}  // namespace image_api
