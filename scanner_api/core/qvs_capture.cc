// QVS_ functions of capture and of the image buffer.
#include <algorithm>
#include <cstring>
#include <string>

#include "scanner_api/core/api_log.h"
#include "scanner_api/core/capture_control.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"

namespace {

using scanner_api::LogFailure;
using scanner_api::LogFailureCode;
using scanner_api::LogSuccess;
using scanner_api::RecordRef;
using scanner_api::ScannerApiProcess;

ScannerApiProcess& Process() { return ScannerApiProcess::Instance(); }

// The record a handle names, or none with the Error entry written.
RecordRef RecordOrLog(void* handle, const char* function) {
  RecordRef record = Process().table().RecordOf(handle);
  if (!record) LogFailureCode(function, QVS_ERR_INVALID_PARAMETERS);
  return record;
}

int Finish(const char* function, int code) {
  if (code == QVS_OK) {
    LogSuccess(function);
  } else {
    LogFailureCode(function, code);
  }
  return code;
}

int FinishStart(const char* function, const scanner_api::StartResult& result) {
  if (result.code == QVS_OK) {
    LogSuccess(function);
  } else {
    LogFailure(function, result.cause);
  }
  return result.code;
}

scanner_api::CaptureEnvironment Environment() { return {Process().table(), Process().clock()}; }

}  // namespace

extern "C" {

int QVS_CaptureSingleImage(void* handle) {
  const RecordRef record = RecordOrLog(handle, "QVS_CaptureSingleImage");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  // Failures are logged as failures, with their status.
  return Finish("QVS_CaptureSingleImage", scanner_api::CaptureSingle(*record));
}

int QVS_StartCapturing(void* handle, QVS_CaptureCallback callback, void* user) {
  const RecordRef record = RecordOrLog(handle, "QVS_StartCapturing");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  return FinishStart("QVS_StartCapturing",
                     scanner_api::StartStreamingCapture(*record, Environment(), callback, user));
}

int QVS_StartAutoCapture(void* handle, QVS_CaptureCallback callback, void* user) {
  const RecordRef record = RecordOrLog(handle, "QVS_StartAutoCapture");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  return FinishStart("QVS_StartAutoCapture",
                     scanner_api::StartAutomaticCapture(*record, Environment(), callback, user));
}

int QVS_AbortCapturing(void* handle) {
  const RecordRef record = RecordOrLog(handle, "QVS_AbortCapturing");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  scanner_api::AbortCapturing(*record);
  LogSuccess("QVS_AbortCapturing");
  return QVS_OK;
}

int QVS_IsFingerOn(void* handle, int* on) {
  const RecordRef record = RecordOrLog(handle, "QVS_IsFingerOn");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  if (on == nullptr) return Finish("QVS_IsFingerOn", QVS_ERR_INVALID_PARAMETERS);
  if (record->capturing.load() != 0) return Finish("QVS_IsFingerOn", QVS_ERR_CAPTURE_RUNNING);
  *on = record->sensor->IsFingerOn();
  LogSuccess("QVS_IsFingerOn", "fingerOn=" + std::to_string(*on));
  return QVS_OK;
}

int QVS_GetCaptureImageBuffer(void* handle, unsigned char* image) {
  const RecordRef record = RecordOrLog(handle, "QVS_GetCaptureImageBuffer");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  platform::CriticalSection::Guard hold(record->imageLock);
  if (record->image.empty() || image == nullptr)
    return Finish("QVS_GetCaptureImageBuffer", QVS_ERROR);
  std::memcpy(image, record->image.data(), record->image.size());
  return Finish("QVS_GetCaptureImageBuffer", QVS_OK);
}

int QVS_GetCaptureImageBufferInfo(void* handle, int* width, int* height, int* resolution) {
  const RecordRef record = RecordOrLog(handle, "QVS_GetCaptureImageBufferInfo");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  if (width == nullptr || height == nullptr || resolution == nullptr) {
    return Finish("QVS_GetCaptureImageBufferInfo", QVS_ERR_INVALID_PARAMETERS);
  }
  platform::CriticalSection::Guard hold(record->imageLock);
  if (record->image.empty()) return Finish("QVS_GetCaptureImageBufferInfo", QVS_ERROR);
  *width = record->width;
  *height = record->height;
  *resolution = record->resolution;
  return Finish("QVS_GetCaptureImageBufferInfo", QVS_OK);
}

int QVS_ClearCaptureImageBuffer(void* handle) {
  const RecordRef record = RecordOrLog(handle, "QVS_ClearCaptureImageBuffer");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  platform::CriticalSection::Guard hold(record->imageLock);
  if (!record->image.empty() && record->cleared.load() == 0) {
    std::fill(record->image.begin(), record->image.end(), uint8_t{0});
    record->cleared = 1;
  }
  return Finish("QVS_ClearCaptureImageBuffer", QVS_OK);
}

}  // extern "C"
