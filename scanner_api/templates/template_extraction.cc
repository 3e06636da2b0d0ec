#include "scanner_api/templates/template_extraction.h"

#include <optional>
#include <string>

#include "engine/core/resample.h"
#include "engine/core/row_image.h"
#include "engine/extract/extract_features.h"
#include "scanner_api/templates/extraction_checks.h"
#include "scanner_api/templates/internal/front_end_log.h"
#include "scanner_api/templates/template_results.h"
#include "scanner_api/templates/template_writer.h"

namespace scanner_api {
namespace {

constexpr std::string_view kExtractEx = "QVS_ExtractEx";

// The image is already at the working resolution; the grid pipeline with its
// quality formula is the one every scanner uses.
constexpr int kScalePercent = 100;
constexpr int kGridPipeline = 3;
// More minutiae than this make a usable template.
constexpr int kMinMinutiaeExclusive = 9;

bool ArgumentsValid(const engine::ExtractorContext* settings, const TemplateWorkSet& work,
                    int max_size, const uint8_t* template_out, const int* quality) {
  return settings != nullptr && work.set != nullptr && work.info != nullptr && max_size >= 1 &&
         template_out != nullptr && quality != nullptr;
}

// The captured image at the working resolution, or nothing when it fails the
// gray-level test.
std::optional<engine::RowImage> ScaledImage(const ExtractionSource& source, const ScalePlan& plan) {
  engine::RowImage scaled = engine::AllocImageRows(plan.width, plan.height);
  engine::ResampleImageToRows(source.image, source.width, source.height, plan.source_resolution,
                              scaled.rows(), plan.width, plan.height, plan.target_resolution);
  const size_t pixels = static_cast<size_t>(plan.width) * static_cast<size_t>(plan.height);
  if (!PassesGrayLevelTest({scaled.data(), pixels})) return std::nullopt;
  return scaled;
}

// Runs the extractor into the work area; true when it found more than 9
// minutiae. The quality is reset first so a refused image does not report
// the previous capture's.
bool FindMinutiae(engine::ExtractorContext* settings, engine::RowImage* image,
                  const TemplateWorkSet& work, int max_size, int* quality) {
  work.info->quality = 0;
  const int found =
      engine::ExtractFeatures(settings, image->width(), image->height(), image->rows(),
                              kScalePercent, work.set, work.info, max_size, kGridPipeline);
  *quality = work.info->quality;
  return found != 0 && work.set->count > kMinMinutiaeExclusive;
}

int Fail(int result) {
  internal::LogTemplateError(kExtractEx, "QVS_ERR_EXTRACTION_FAILED");
  return result;
}

}  // namespace

int ExtractTemplate(const ExtractionSource& source, const ExtractionOptions& options,
                    engine::ExtractorContext* settings, const TemplateWorkSet& work, int max_size,
                    uint8_t* template_out, int* template_size, int* quality, CorePosition* core) {
  if (!ArgumentsValid(settings, work, max_size, template_out, quality)) {
    internal::LogTemplateError(kExtractEx, "QVS_ERR_INVALID_PARAMETERS");
    return kTemplateInvalidParameters;
  }
  if (!IsExtractableKind(source.kind)) {
    internal::LogTemplateError(kExtractEx, "Invalid sensor type");
    return kTemplateError;
  }
  const std::optional<ScalePlan> plan =
      source.image != nullptr
          ? PlanExtractionScaling(source.kind, source.width, source.height, *settings)
          : std::nullopt;
  if (!plan) return Fail(kTemplateExtractionFailed);
  std::optional<engine::RowImage> scaled = ScaledImage(source, *plan);
  if (!scaled) return kTemplateExtractionFailed;  // flat images are refused without an entry

  settings->fitMode = options.minutiae_selection == 1 ? 1 : 0;
  const bool found = FindMinutiae(settings, &*scaled, work, max_size, quality);
  scaled.reset();
  if (!found) return Fail(kTemplateExtractionFailed);

  int result = kTemplateOk;
  if (options.detect_core != 0) {
    const CoreCheck check = CheckCorePosition(*work.info, settings->cropX, settings->cropY,
                                              source.width, source.height);
    result = check.result;
    if (core != nullptr) *core = CorePosition{check.x, check.y};
  }

  const TemplateFrame frame{source.width, source.height, source.resolution};
  int length = 0;
  if (WriteTemplateOfType(options.template_type, settings, work.set, work.info->keyByte, frame,
                          AnsiOffsets{settings->cropX, settings->cropY}, max_size, template_out,
                          &length) != kTemplateOk) {
    return Fail(kTemplateExtractionFailed);
  }
  if (template_size != nullptr) *template_size = length;
  internal::LogTemplateInfo(kExtractEx, "result = " + std::to_string(result));
  return result;
}

}  // namespace scanner_api
