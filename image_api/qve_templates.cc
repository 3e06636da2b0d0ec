// QVE_ functions that make and read templates: extraction from an image,
// minutiae count of a template, template encryption.
#include <algorithm>
#include <array>
#include <cstring>

#include "crypto/rijndael_context.h"
#include "engine/core/compact_template.h"
#include "engine/core/resample.h"
#include "engine/core/row_image.h"
#include "image_api/extraction_steps.h"
#include "image_api/extractor_registry.h"
#include "image_api/internal/engine_services.h"
#include "image_api/qve_api.h"

namespace image_api {
namespace {

constexpr int kCoreHintNone = kQveOk;

int ToResult(EngineStatus status) { return status == EngineStatus::kOk ? kQveOk : kQveError; }

bool ExtractArgumentsValid(const ImageExtractorRecord& record, const unsigned char* buffer,
                           const int* length, const int* quality, int width, int height,
                           int resolution) {
  const bool standard_type =
      record.template_type == kQveTemplateIso || record.template_type == kQveTemplateAnsi;
  return buffer != nullptr && quality != nullptr && (length != nullptr || !standard_type) &&
         resolution > 0 && width > 0 && height > 0;
}

// The image brought to the extractor's working resolution, or an empty image
// when the sizes cannot be scaled.
engine::RowImage ScaleForExtraction(const unsigned char* image, int width, int height,
                                    const ScalePlan& plan) {
  engine::RowImage scaled = engine::AllocImageRows(plan.width, plan.height);
  engine::ResampleImageToRows(image, width, height, plan.source_resolution, scaled.rows(),
                              plan.width, plan.height, plan.target_resolution);
  return scaled;
}

// Runs the extractor on the image brought to the working resolution; the
// minutiae land in the record's set. Images with too few gray levels are
// refused before the extractor runs.
int ExtractIntoRecord(ImageExtractorRecord& record, const unsigned char* image, int width,
                      int height, const ScalePlan& plan, int* quality) {
  engine::RowImage scaled = ScaleForExtraction(image, width, height, plan);
  const size_t count = static_cast<size_t>(plan.width) * static_cast<size_t>(plan.height);
  if (!PassesGrayLevelTest({scaled.data(), count})) return kQveExtractionFailed;
  const EngineStatus extracted = ExtractFeaturesFromRows(
      &record.settings, &scaled, record.minutiae.get(), record.info.get(), record.template_size);
  *quality = record.info->quality;
  return extracted == EngineStatus::kOk ? kQveOk : kQveExtractionFailed;
}

// Writes the template of the record's type into `out` (room for the
// template size); the length goes to *length.
int WriteTemplate(ImageExtractorRecord& record, int width, int height, int resolution, uint8_t* out,
                  int* length) {
  const uint8_t key = record.info->keyByte;
  const StandardTemplateTarget target{out, record.template_size, width, height, resolution};
  switch (record.template_type) {
    case kQveTemplateIso:
      return ToResult(
          WriteIsoMinutiaeTemplate(record.settings, record.minutiae.get(), key, target, length));
    case kQveTemplateAnsi:
      return ToResult(
          WriteAnsiMinutiaeTemplate(record.settings, record.minutiae.get(), key, target, length));
    default:
      engine::WriteCompactTemplate(&record.settings, record.minutiae.get(), key, out,
                                   record.template_size);
      *length = engine::CompactTemplateSize(out);
      return kQveOk;
  }
}

// Parses the template into the record's set and returns its minutiae count.
// The parsers' verdicts are not results of their own: a template they refuse
// counts what a read bounded by the caller's length yields (none for a
// standard record, the whole records present for a compact template).
int CountTemplateMinutiae(ImageExtractorRecord& record, const uint8_t* bytes, int length) {
  engine::MinutiaSet& set = *record.minutiae;
  switch (record.template_type) {
    case kQveTemplateIso:
      (void)ParseIsoMinutiaeTemplate(bytes, length, &set, record.info.get());
      return set.count;
    case kQveTemplateAnsi:
      (void)ParseAnsiMinutiaeTemplate(bytes, length, &set, record.info.get());
      return set.count;
    default:
      // The compact reader trusts its header, so only a checked template is
      // parsed; any other is counted without being read past `length`.
      if (engine::CheckCompactTemplate(bytes, length) == 0) {
        set.count = 0;
        return engine::CompactTemplateRecordCount(bytes, length);
      }
      engine::ParseCompactTemplate(&set, record.info.get(), bytes);
      return set.count;
  }
}

enum class CipherDirection { kEncrypt, kDecrypt };

int RunCipher(CipherDirection direction, void* handle, const unsigned char* input, int input_length,
              unsigned char* output, int* output_length) {
  ImageExtractorRecord* record = ExtractorRegistry::Instance().Find(handle);
  if (record == nullptr || input == nullptr || output == nullptr || output_length == nullptr ||
      input_length < 0) {
    return kQveInvalidParameters;
  }
  const int padded = crypto::RijndaelPaddedLength(&record->cipher, input_length);
  if (padded < input_length) return kQveInvalidParameters;  // beyond the int range
  if (*output_length < padded) return kQveError;
  if (direction == CipherDirection::kEncrypt) {
    crypto::RijndaelEncryptBuffer(&record->cipher, input, output, input_length);
  } else {
    crypto::RijndaelDecryptBuffer(&record->cipher, input, output, input_length);
  }
  *output_length = padded;
  return kQveOk;
}

}  // namespace

// C-linkage definitions inside the namespace: they see its names and are the
// global functions of qve_api.h.

extern "C" int QVE_Extract(void* handle, const unsigned char* image, int width, int height,
                           int resolution, unsigned char* template_buffer, int capacity,
                           int* length, int* quality) {
  ImageExtractorRecord* record = ExtractorRegistry::Instance().Find(handle);
  if (record == nullptr) return kQveInvalidParameters;
  if (image == nullptr) return kQveError;
  if (!ExtractArgumentsValid(*record, template_buffer, length, quality, width, height,
                             resolution)) {
    return kQveInvalidParameters;
  }
  const auto plan = PlanScaling(width, height, resolution, record->settings.workResolution,
                                record->mode == kQveModeScaled108);
  if (!plan) return kQveExtractionFailed;
  const int extracted = ExtractIntoRecord(*record, image, width, height, *plan, quality);
  if (extracted != kQveOk) return extracted;
  const int hint = record->detect_core == 0
                       ? kCoreHintNone
                       : CoreHint(*record->info, record->settings, *plan, width, height);
  std::array<uint8_t, kQveMaxTemplateSize> written{};
  int written_length = 0;
  const int result =
      WriteTemplate(*record, width, height, resolution, written.data(), &written_length);
  if (result != kQveOk) return result;
  if (written_length < 0 || written_length > std::min(capacity, record->template_size)) {
    return kQveError;
  }
  std::copy_n(written.begin(), written_length, template_buffer);
  if (length != nullptr) *length = written_length;
  return hint;
}

extern "C" int QVE_GetFeatureNumber(void* handle, const unsigned char* template_bytes, int length,
                                    int* count) {
  ImageExtractorRecord* record = ExtractorRegistry::Instance().Find(handle);
  if (record == nullptr || template_bytes == nullptr || count == nullptr || length < 0) {
    return kQveInvalidParameters;
  }
  *count = CountTemplateMinutiae(*record, template_bytes, length);
  return kQveOk;
}

extern "C" int QVE_SetEncryptionKey(void* handle, const unsigned char* key) {
  ImageExtractorRecord* record = ExtractorRegistry::Instance().Find(handle);
  if (record == nullptr || key == nullptr) return kQveInvalidParameters;
  crypto::SetRijndaelKey(&record->cipher, key);
  return kQveOk;
}

extern "C" int QVE_EncryptTemplate(void* handle, const unsigned char* input, int input_length,
                                   unsigned char* output, int* output_length) {
  return RunCipher(CipherDirection::kEncrypt, handle, input, input_length, output, output_length);
}

extern "C" int QVE_DecryptTemplate(void* handle, const unsigned char* input, int input_length,
                                   unsigned char* output, int* output_length) {
  return RunCipher(CipherDirection::kDecrypt, handle, input, input_length, output, output_length);
}

}  // namespace image_api
