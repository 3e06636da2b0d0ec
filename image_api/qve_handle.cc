// QVE_ functions of the extractor handle: life cycle, mode, parameters,
// template type and result texts.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include "crypto/rijndael_context.h"
#include "engine/core/extractor_context.h"
#include "image_api/extractor_registry.h"
#include "image_api/internal/mode_presets.h"
#include "image_api/qve_api.h"
#include "scanner_api/presets/extraction_presets.h"

namespace image_api {
namespace {

constexpr char kVersionText[] = "KX_SDK_v3.8.0_r2364(m)";
constexpr char kNoticeText[] = "Copyright (C) Velmora Co., Ltd.";
// The sizes include the terminator and are the capacities that qve_api.h promises to callers, so
// changing a text's length breaks that contract.
static_assert(sizeof(kVersionText) == 23 && sizeof(kNoticeText) == 32);

constexpr int kMinTemplateSize = 256;
constexpr int kTemplateSizeStep = 32;

struct ResultText {
  int code;
  std::string_view text;
};

constexpr std::array<ResultText, 16> kResultTexts = {{
    {kQveOk, "OK"},
    {kQveError, "ERROR"},
    {kQveNotSupported, "ERROR: Not supported"},
    {kQveInvalidParameters, "ERROR: Invalid parameters"},
    {kQveNotGoodImage, "ERROR: Not good image"},
    {kQveExtractionFailed, "ERROR: Extraction failed"},
    {kQveUndefinedMode, "ERROR: Undefined mode"},
    {kQveCoreNotDetected, "ERROR: Core not detected"},
    {kQveMoveLeft, "ERROR: Move finger to left"},
    {kQveMoveLeftTop, "ERROR: Move finger to left-top"},
    {kQveMoveTop, "ERROR: Move finger to top"},
    {kQveMoveRightTop, "ERROR: Move finger to right-top"},
    {kQveMoveRight, "ERROR: Move finger to right"},
    {kQveMoveRightBottom, "ERROR: Move finger to right-bottom"},
    {kQveMoveBottom, "ERROR: Move finger to bottom"},
    {kQveMoveLeftBottom, "ERROR: Move finger to left-bottom"},
}};
constexpr std::string_view kUndefinedStatus = "Undefined status";

// Gives a multiple of 32 from 256 to 1024: 1000 becomes 992, 100 becomes 256 and 5000 becomes
// 1024. Both bounds are themselves multiples of 32, so rounding down cannot fall below the
// minimum.
int ClampTemplateSize(int size) {
  if (size > kQveMaxTemplateSize) return kQveMaxTemplateSize;
  if (size < kMinTemplateSize) return kMinTemplateSize;
  return size / kTemplateSizeStep * kTemplateSizeStep;
}

// All or nothing: the version text needs 23 bytes, and a capacity of 22 fails before anything is
// written. QVE_GetErrorString, in contrast, cuts its text.
int GetText(std::string_view text, void* value, int capacity) {
  if (capacity < static_cast<int>(text.size()) + 1) return kQveError;
  std::memcpy(value, text.data(), text.size());
  static_cast<char*>(value)[text.size()] = '\0';
  return kQveOk;
}

// Copies by bytes, so value need not be aligned for an int.
int GetInt(int number, void* value, int capacity) {
  if (capacity < static_cast<int>(sizeof(int))) return kQveError;
  std::memcpy(value, &number, sizeof number);
  return kQveOk;
}

}  // namespace

// The C-linkage definitions live in the namespace so they see its names; C
// linkage makes them the global functions that qve_api.h declares.

extern "C" int QVE_Create(void** handle) {
  if (handle == nullptr) return kQveInvalidParameters;
  *handle = nullptr;
  auto record = std::unique_ptr<ImageExtractorRecord>(new (std::nothrow) ImageExtractorRecord);
  if (!record) return kQveError;
  engine::CreateMinutiaSet(&record->minutiae, &record->info);
  crypto::InitRijndaelContext(&record->cipher);
  // The record has to be registered before the mode is set, because QVE_SetMode finds it through
  // its handle. If that call fails, the record is removed again and the caller's handle stays
  // null.
  void* made = ExtractorRegistry::Instance().Add(std::move(record));
  if (QVE_SetMode(made, kQveModeDefault) != kQveOk) {
    ExtractorRegistry::Instance().Remove(made);
    return kQveError;
  }
  *handle = made;
  return kQveOk;
}

extern "C" int QVE_Delete(void* handle) {
  return ExtractorRegistry::Instance().Remove(handle) ? kQveOk : kQveInvalidParameters;
}

// Touches only the settings and the mode. Core detection, template size and template type are
// separate fields of the record, so they keep their values when the mode changes.
extern "C" int QVE_SetMode(void* handle, int mode) {
  ImageExtractorRecord* record = ExtractorRegistry::Instance().Find(handle);
  if (record == nullptr) return kQveInvalidParameters;
  engine::InitExtractorContext(&record->settings);
  const auto kind = PresetKindOfMode(mode);
  if (!kind) return kQveUndefinedMode;
  // The preset goes onto freshly initialised settings, so values of the previous mode do not leak
  // into the new one. Normalising has to come last, since it works on what the preset left. The
  // mode is stored after that, so QVE_GetMode reports the last one accepted.
  scanner_api::ApplyExtractionDefaults(*kind, &record->settings);
  engine::NormalizeExtractorContext(&record->settings);
  record->mode = mode;
  return kQveOk;
}

extern "C" int QVE_GetMode(void* handle, int* mode) {
  const ImageExtractorRecord* record = ExtractorRegistry::Instance().Find(handle);
  if (record == nullptr || mode == nullptr) return kQveInvalidParameters;
  *mode = record->mode;
  return kQveOk;
}

extern "C" int QVE_SetParameter(void* handle, int id, const void* value) {
  ImageExtractorRecord* record = ExtractorRegistry::Instance().Find(handle);
  if (record == nullptr || value == nullptr) return kQveInvalidParameters;
  int number = 0;
  // Runs before the id is looked at, so value must point to a whole readable int even for an id
  // that is then refused. It need not be aligned.
  std::memcpy(&number, value, sizeof number);
  switch (id) {
    case kQveParameterDetectCore:
      record->detect_core = number;
      return kQveOk;
    case kQveParameterTemplateSize:
      // The stored size can differ from the requested one: after setting 500, QVE_GetParameter
      // returns 480.
      record->template_size = ClampTemplateSize(number);
      return kQveOk;
    case kQveParameterIsoTemplate:
      // This flag and template_type overlap. A nonzero value also selects the ISO type, while zero
      // clears just the flag and leaves template_type as it was.
      record->iso_flag = number != 0;
      if (number != 0) record->template_type = kQveTemplateIso;
      return kQveOk;
    default:  // unknown ids, and the read-only texts
      return kQveError;
  }
}

extern "C" int QVE_GetParameter(void* handle, int id, void* value, int capacity) {
  const ImageExtractorRecord* record = ExtractorRegistry::Instance().Find(handle);
  if (record == nullptr || value == nullptr) return kQveInvalidParameters;
  switch (id) {
    case kQveParameterVersion:
      return GetText(kVersionText, value, capacity);
    case kQveParameterNotice:
      return GetText(kNoticeText, value, capacity);
    case kQveParameterDetectCore:
      return GetInt(record->detect_core, value, capacity);
    case kQveParameterTemplateSize:
      return GetInt(record->template_size, value, capacity);
    case kQveParameterIsoTemplate:
      return GetInt(record->iso_flag != 0 ? 1 : 0, value, capacity);
    default:
      return kQveError;
  }
}

extern "C" int QVE_SetTemplateType(void* handle, int type) {
  ImageExtractorRecord* record = ExtractorRegistry::Instance().Find(handle);
  if (record == nullptr) return kQveInvalidParameters;
  record->template_type = type;
  // Keeps parameter 311 in step with the type: 2002 sets the flag, and another value clears it.
  record->iso_flag = type == kQveTemplateIso;
  return kQveOk;
}

extern "C" int QVE_GetTemplateType(void* handle, int* type) {
  const ImageExtractorRecord* record = ExtractorRegistry::Instance().Find(handle);
  if (record == nullptr || type == nullptr) return kQveInvalidParameters;
  *type = record->template_type;
  return kQveOk;
}

extern "C" int QVE_GetErrorString(int code, char* text, int capacity) {
  const auto found = std::find_if(kResultTexts.begin(), kResultTexts.end(),
                                  [code](const ResultText& entry) { return entry.code == code; });
  const bool known = found != kResultTexts.end();
  const std::string_view message = known ? found->text : kUndefinedStatus;
  // A null text or a capacity of 0 is allowed. Nothing is written then, but the return value still
  // tells whether the code is known.
  if (text != nullptr && capacity > 0) {
    // One byte is kept for the terminator: with capacity 6, "ERROR: Not supported" becomes
    // "ERROR". The capacity test above keeps the subtraction from going negative.
    const size_t length = std::min(message.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(text, message.data(), length);
    text[length] = '\0';
  }
  return known ? kQveOk : kQveError;
}

}  // namespace image_api
