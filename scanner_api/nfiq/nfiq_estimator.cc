#include "scanner_api/nfiq/nfiq_estimator.h"

#include <algorithm>
#include <memory>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"
#include "engine/core/row_image.h"
#include "engine/extract/extract_features.h"
#include "scanner_api/nfiq/block_quality_map.h"
#include "scanner_api/nfiq/quality_network.h"

namespace scanner_api::nfiq {
namespace {

// Local spread at which a minutia's contrast no longer limits its
// reliability: the image's own strong spread (the foreground's upper
// quartile), so a sensor that images every finger faintly does not make
// every minutia unreliable, but no more than a spread that is strong on any
// sensor and no less than one that still shows ridges.
constexpr double kFullContrast = 40.0;
constexpr double kLeastFullContrast = 8.0;
constexpr double kStrongSpreadShare = 0.75;
// The grid pipeline, as the scanner API extracts.
constexpr int kGridPipeline = 3;

// Minutia positions from our extractor; it works on (and overwrites) a copy.
std::vector<std::pair<int, int>> FindMinutiae(const uint8_t* image, int width, int height) {
  engine::ExtractorContext settings;
  engine::InitExtractorContext(&settings);
  engine::NormalizeExtractorContext(&settings);
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  engine::RowImage rows = engine::AllocImageRows(width, height);
  std::copy(image, image + static_cast<size_t>(width) * height, rows.data());
  engine::ExtractFeatures(&settings, width, height, rows.rows(), 100, set.get(), info.get(), 0,
                          kGridPipeline);
  std::vector<std::pair<int, int>> points;
  const int n = std::clamp(set->count, 0, set->capacity());
  points.reserve(n);
  for (int i = 0; i < n; ++i) points.emplace_back(set->x[i], set->y[i]);
  return points;
}

// Reliability of a minutia: the lower of its block's level (as a share of
// the best level) and its local contrast (as a share of full contrast).
double Reliability(const BlockQualityMap& map, double full_contrast, int x, int y) {
  const double by_level = static_cast<double>(map.LevelAt(x, y)) / kMaxLevel;
  const double by_contrast = std::min(1.0, map.ContrastAt(x, y) / full_contrast);
  return std::min(by_level, by_contrast);
}

double FullContrast(const BlockQualityMap& map) {
  std::vector<uint8_t> spreads;
  for (size_t i = 0; i < map.levels.size(); ++i) {
    if (map.levels[i] != 0) spreads.push_back(map.contrast[i]);
  }
  if (spreads.empty()) return kFullContrast;
  const size_t k = static_cast<size_t>(kStrongSpreadShare * (spreads.size() - 1));
  std::nth_element(spreads.begin(), spreads.begin() + k, spreads.end());
  return std::clamp(static_cast<double>(spreads[k]), kLeastFullContrast, kFullContrast);
}

}  // namespace

NfiqAnalysis AnalyseImage(const uint8_t* image, int width, int height) {
  NfiqAnalysis analysis;
  NfiqResult& result = analysis.result;
  if (image == nullptr || width < kMinImageSide || height < kMinImageSide ||
      width > kMaxImageSide || height > kMaxImageSide) {
    result.status = kImageRefused;
    return analysis;
  }
  BlockQualityMap map = BuildBlockQualityMap(image, width, height);
  const double full_contrast = FullContrast(map);
  for (const auto& [x, y] : FindMinutiae(image, width, height)) {
    result.reliability.push_back(Reliability(map, full_contrast, x, y));
  }
  analysis.features = ComputeFeatures(map, result.reliability);
  result.nfiqClass = analysis.features[kForegroundBlocks] > 0
                         ? QualityNetworkClass(DefaultQualityNetworkWeights(), analysis.features)
                         : kWorstClass;
  result.mapWidth = map.width;
  result.mapHeight = map.height;
  result.blockMap = std::move(map.levels);
  return analysis;
}

NfiqResult RunNfiq(const uint8_t* image, int width, int height) {
  return AnalyseImage(image, width, height).result;
}

}  // namespace scanner_api::nfiq
