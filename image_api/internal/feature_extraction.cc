#include "engine/extract/extract_features.h"
#include "image_api/internal/engine_services.h"

namespace image_api {
namespace {

// The image is already at the working resolution, and the extractor's grid
// pipeline with its matching quality formula is the one Glyptor uses.
constexpr int kFeatureScalePercent = 100;
constexpr int kGridPipeline = 3;

}  // namespace

EngineStatus ExtractFeaturesFromRows(engine::ExtractorContext* settings, engine::RowImage* image,
                                     engine::MinutiaSet* set, engine::ExtractionInfo* info,
                                     int size_limit) {
  const int found =
      engine::ExtractFeatures(settings, image->width(), image->height(), image->rows(),
                              kFeatureScalePercent, set, info, size_limit, kGridPipeline);
  return found != 0 ? EngineStatus::kOk : EngineStatus::kFailed;
}

}  // namespace image_api
