// QVS_GetFPQuality and GetSegFPQualityEx: the quality of a caller's image by
// the scanner's quality mode.
#include <string>

#include "scanner_api/core/api_log.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"
#include "scanner_api/core/scanner_record.h"
#include "scanner_api/nfiq/nfiq_result.h"
#include "scanner_api/quality/nfiq2_module.h"
#include "scanner_api/quality/quality_estimator.h"
#include "scanner_api/quality/quality_formulas.h"

namespace {

using scanner_api::LogFailure;
using scanner_api::LogFailureCode;
using scanner_api::LogSuccess;

constexpr const char* kGetFpQuality = "QVS_GetFPQuality";
constexpr const char* kGetSegQuality = "GetSegFPQualityEx";

// QVS_GetFPQuality treats a stored value outside 1..3 like kFeatureScoreMode.
enum QualityMode { kFeatureScoreMode = 0, kSegmentationMode = 1, kClassMode = 2, kModuleMode = 3 };

// An image the measures may read: present, and sides a scanner can deliver.
// Anything else is refused before a pixel is read.
bool ImageValid(const unsigned char* image, int width, int height) {
  return image != nullptr && width > 0 && height > 0 && width <= scanner_api::kMaxImageSide &&
         height <= scanner_api::kMaxImageSide;
}

// Logs the outcome and hands the code back unchanged, so an exit can log and return in one
// statement.
int Finish(const char* function, int code) {
  if (code == QVS_OK) {
    LogSuccess(function);
  } else {
    LogFailureCode(function, code);
  }
  return code;
}

// The folder is checked before the module, so a scanner without one gets QVS_ERROR even after
// another scanner has loaded the process's module. Once a module is loaded, the folder's content
// no longer matters: Load is skipped.
int ModuleQuality(const scanner_api::ScannerRecord& record, const unsigned char* image, int width,
                  int height, int* quality) {
  if (!record.nfiqFolder || record.nfiqFolder->empty()) {
    LogFailure(kGetFpQuality, "no NFIQ 2 module folder set");
    return QVS_ERROR;
  }
  scanner_api::Nfiq2Module& module = scanner_api::Nfiq2Module::Process();
  // The lock is released between IsLoaded and Load. A thread that loses the race to load gets
  // QVS_OK from Load and goes on to score.
  if (!module.IsLoaded()) {
    const int loaded = module.Load(*record.nfiqFolder);
    // A failing NQS_Init also ends here, with its own code. The module stays loaded then, so the
    // next call skips this block and scores.
    if (loaded != QVS_OK) {
      LogFailure(kGetFpQuality, "cannot load the NFIQ 2 module");
      return loaded;
    }
  }
  return Finish(kGetFpQuality, module.Score(image, width, height, quality));
}

}  // namespace

extern "C" {

// Either output may be null when it is not wanted; refused input leaves both untouched. A failed
// estimator run still returns QVS_OK, and the failure shows only in the scores.
int GetSegFPQualityEx(const unsigned char* image, int width, int height, int* segmentationQuality,
                      int* featureScore) {
  if (!ImageValid(image, width, height)) {
    return Finish(kGetSegQuality, QVS_ERR_INVALID_PARAMETERS);
  }
  const scanner_api::nfiq::NfiqResult result = scanner_api::EstimateQuality(image, width, height);
  if (segmentationQuality != nullptr) {
    *segmentationQuality = scanner_api::SegmentationQuality(result);
  }
  if (featureScore != nullptr) *featureScore = scanner_api::FeatureScore(result);
  return Finish(kGetSegQuality, QVS_OK);
}

int QVS_GetFPQuality(void* handle, const unsigned char* image, int width, int height,
                     int* quality) {
  const scanner_api::RecordRef record =
      scanner_api::ScannerApiProcess::Instance().table().RecordOf(handle);
  // A null quality must be refused here, because GetSegFPQualityEx would take it as an output not
  // wanted and report success.
  if (!record || !record->sensor || quality == nullptr || !ImageValid(image, width, height)) {
    return Finish(kGetFpQuality, QVS_ERR_INVALID_PARAMETERS);
  }
  switch (record->qualityMode) {
    case kSegmentationMode:
      // The outcome is logged under GetSegFPQualityEx's name, not this function's.
      return GetSegFPQualityEx(image, width, height, quality, nullptr);
    case kClassMode: {
      const scanner_api::nfiq::NfiqResult result =
          scanner_api::EstimateQuality(image, width, height);
      // A failure still writes the output: the caller gets class 5 together with QVS_ERROR.
      const bool failed = scanner_api::ClassFailed(result);
      *quality = failed ? scanner_api::nfiq::kWorstClass : result.nfiqClass;
      if (failed) {
        LogFailure(kGetFpQuality, "NFIQ found too few minutiae");
        return QVS_ERROR;
      }
      return Finish(kGetFpQuality, QVS_OK);
    }
    case kModuleMode:
      return ModuleQuality(*record, image, width, height, quality);
    default:
      return GetSegFPQualityEx(image, width, height, nullptr, quality);
  }
}

}  // extern "C"
