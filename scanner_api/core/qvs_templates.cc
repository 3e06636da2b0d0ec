// QVS_ functions of templates: extraction from the captured image, the
// template type, the minutiae count and the selection of the best templates.
//
// The work itself is the template module's; these functions look the
// scanner up and hand it the record's image, settings and work area. The
// image is copied out under the image lock (a capture may be writing the
// buffer), and the settings and work area are used under the record's
// template lock, so two template calls on one scanner never share them.
#include <cstdint>
#include <vector>

#include "scanner_api/core/api_log.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/qvs_entry_helpers.h"
#include "scanner_api/core/scanner_api_process.h"
#include "scanner_api/templates/template_extraction.h"
#include "scanner_api/templates/template_reader.h"
#include "scanner_api/templates/template_selection.h"
#include "scanner_api/templates/template_types.h"

namespace {

using scanner_api::LogFailureCode;
using scanner_api::LogSuccess;
using scanner_api::RecordRef;
using scanner_api::ScannerApiProcess;
using scanner_api::ScannerRecord;
using scanner_api::entry::kIsoTemplateType;
using scanner_api::entry::Process;
using scanner_api::entry::RecordOrLog;

// The captured image as it is now, with its size and resolution.
struct ImageCopy {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  int resolution = 0;
};

ImageCopy CopyImage(ScannerRecord& record) {
  platform::CriticalSection::Guard hold(record.imageLock);
  return ImageCopy{record.image, record.width, record.height, record.resolution};
}

scanner_api::TemplateWorkSet WorkSetOf(ScannerRecord& record) {
  return scanner_api::TemplateWorkSet{record.workSet.get(), record.workInfo.get()};
}

}  // namespace

extern "C" {

int QVS_ExtractEx(void* handle, int maxSize, unsigned char* templateOut, int* templateSize,
                  int* quality) {
  const RecordRef record = RecordOrLog(handle, "QVS_ExtractEx");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  ScannerRecord& r = *record;
  const ImageCopy image = CopyImage(r);
  platform::CriticalSection::Guard hold(r.templateLock);
  const scanner_api::ExtractionSource source{r.kind,
                                             image.pixels.empty() ? nullptr : image.pixels.data(),
                                             image.width, image.height, image.resolution};
  const scanner_api::ExtractionOptions options{r.templateType, r.detectCore, r.minutiaeSelection};
  scanner_api::CorePosition core{r.coreX, r.coreY};
  // The template module writes the function's log entries.
  const int result =
      scanner_api::ExtractTemplate(source, options, r.extractionSettings.get(), WorkSetOf(r),
                                   maxSize, templateOut, templateSize, quality, &core);
  r.coreX = core.x;
  r.coreY = core.y;
  return result;
}

int QVS_Extract(void* handle, unsigned char* templateOut, int* templateSize, int* quality) {
  return QVS_ExtractEx(handle, scanner_api::kDefaultTemplateLimit, templateOut, templateSize,
                       quality);
}

int QVS_SetTemplateType(void* handle, int type) {
  const RecordRef record = RecordOrLog(handle, "QVS_SetTemplateType");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  {
    platform::CriticalSection::Guard hold(record->templateLock);
    // Any value is kept; the template functions treat unknown types as the
    // compact template.
    record->templateType = type;
    record->isoFlag = type == kIsoTemplateType ? 1 : 0;
  }
  LogSuccess("QVS_SetTemplateType");
  return QVS_OK;
}

int QVS_GetTemplateType(void* handle, int* type) {
  const RecordRef record = RecordOrLog(handle, "QVS_GetTemplateType");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  if (type == nullptr) {
    LogFailureCode("QVS_GetTemplateType", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  {
    platform::CriticalSection::Guard hold(record->templateLock);
    *type = record->templateType;
  }
  LogSuccess("QVS_GetTemplateType");
  return QVS_OK;
}

int QVS_GetFeatureNumber(void* handle, const unsigned char* templateIn, int size, int* number) {
  const RecordRef record = RecordOrLog(handle, "QVS_GetFeatureNumber");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  platform::CriticalSection::Guard hold(record->templateLock);
  return scanner_api::CountTemplateMinutiae(record->templateType, WorkSetOf(*record), templateIn,
                                            size, number);
}

int QVS_SelectTemplateEx(void* handle, int maxSize, unsigned char** inputs, int* inputSizes,
                         int inputCount, unsigned char** outputs, int* outputSizes,
                         int outputCount) {
  const RecordRef record = RecordOrLog(handle, "QVS_SelectTemplateEx");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  ScannerRecord& r = *record;
  scanner_api::TemplateFrame frame;
  {
    platform::CriticalSection::Guard hold(r.imageLock);
    frame = scanner_api::TemplateFrame{r.width, r.height, r.resolution};
  }
  platform::CriticalSection::Guard hold(r.templateLock);
  const scanner_api::SelectionInputs in{inputs, inputSizes, inputCount};
  const scanner_api::SelectionOutputs out{outputs, outputSizes, outputCount};
  return scanner_api::SelectTemplates(r.templateType, *r.extractionSettings, frame, maxSize, in,
                                      out);
}

int QVS_SelectTemplate(void* handle, unsigned char** inputs, int* inputSizes, int inputCount,
                       unsigned char** outputs, int* outputSizes, int outputCount) {
  return QVS_SelectTemplateEx(handle, scanner_api::kDefaultTemplateLimit, inputs, inputSizes,
                              inputCount, outputs, outputSizes, outputCount);
}

}  // extern "C"
