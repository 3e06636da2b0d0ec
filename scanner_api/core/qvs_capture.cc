// QVS_ functions of capture and of the image buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "scanner_api/core/api_log.h"
#include "scanner_api/core/capture_control.h"
#include "scanner_api/core/capture_entry_points.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/qvs_entry_helpers.h"
#include "scanner_api/core/scanner_api_process.h"

namespace {

using scanner_api::LogFailure;
using scanner_api::LogFailureCode;
using scanner_api::LogSuccess;
using scanner_api::RecordRef;
using scanner_api::ScannerApiProcess;
using scanner_api::entry::Process;
using scanner_api::entry::RecordOrLog;

// Hands the code back unchanged so that a caller can log and return in one expression. Whatever
// differs from QVS_OK is logged as a failure.
int Finish(const char* function, int code) {
  if (code == QVS_OK) {
    LogSuccess(function);
  } else {
    LogFailureCode(function, code);
  }
  return code;
}

// A failed start is logged by its cause text, which says more than the code; the API caller still
// receives only the code.
int FinishStart(const char* function, const scanner_api::StartResult& result) {
  if (result.code == QVS_OK) {
    LogSuccess(function);
  } else {
    LogFailure(function, result.cause);
  }
  return result.code;
}

// The values follow the field order of CaptureEnvironment: table, clock, thread starter. Taking
// the starter from the process, not the struct's default, lets a replaced one take effect here.
scanner_api::CaptureEnvironment Environment() {
  return {Process().table(), Process().clock(), Process().capture_thread_starter()};
}

}  // namespace

extern "C" {

int QVS_CaptureSingleImage(void* handle) {
  const RecordRef record = RecordOrLog(handle, "QVS_CaptureSingleImage");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  // Failures are logged as failures, with their status.
  return Finish("QVS_CaptureSingleImage", scanner_api::CaptureSingle(*record, Process().clock()));
}

// With no end notice, a C caller learns of the end by polling QVS_IsCapturing until it reads 0,
// and must keep `user` valid until then.
int QVS_StartCapturing(void* handle, QVS_CaptureCallback callback, void* user) {
  return scanner_api::StartCapturingUntilEnd(handle, callback, user, nullptr);
}

int QVS_StartAutoCapture(void* handle, QVS_CaptureCallback callback, void* user) {
  return scanner_api::StartAutoCaptureUntilEnd(handle, callback, user, nullptr);
}

int QVS_AbortCapturing(void* handle) {
  const RecordRef record = RecordOrLog(handle, "QVS_AbortCapturing");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  (void)scanner_api::AbortCapturing(*record, Process().clock());
  // An idle scanner is logged as a success too: an abort that found nothing to stop is no error,
  // and the capture number is dropped.
  LogSuccess("QVS_AbortCapturing");
  return QVS_OK;
}

int QVS_IsFingerOn(void* handle, int* on) {
  const RecordRef record = RecordOrLog(handle, "QVS_IsFingerOn");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  // Must come before the test, since `*on` is written by it and read again for the log entry.
  if (on == nullptr) return Finish("QVS_IsFingerOn", QVS_ERR_INVALID_PARAMETERS);
  const int result = scanner_api::TestFingerOn(*record, on);
  if (result != QVS_OK) return Finish("QVS_IsFingerOn", result);
  LogSuccess("QVS_IsFingerOn", "fingerOn=" + std::to_string(*on));
  return QVS_OK;
}

int QVS_GetCaptureImageBuffer(void* handle, unsigned char* image) {
  // The C caller sizes its block from QVS_GetCaptureImageBufferInfo.
  size_t copied = 0;
  // SIZE_MAX switches the capacity check off, so the caller's block must hold the whole image. A
  // null `image` still ends in QVS_ERROR.
  return scanner_api::GetCaptureImageBufferInto(handle, image, SIZE_MAX, &copied);
}

int QVS_GetCaptureImageBufferInfo(void* handle, int* width, int* height, int* resolution) {
  const RecordRef record = RecordOrLog(handle, "QVS_GetCaptureImageBufferInfo");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  if (width == nullptr || height == nullptr || resolution == nullptr) {
    return Finish("QVS_GetCaptureImageBufferInfo", QVS_ERR_INVALID_PARAMETERS);
  }
  // Held until return, so an image size change cannot come between the three reads and mix two
  // sizes.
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
  // The flag spares a second fill of an image already zeroed. The buffer keeps its length, so a
  // later QVS_GetCaptureImageBuffer succeeds and delivers zeros. With no image, nothing changes
  // and the result is still QVS_OK.
  if (!record->image.empty() && record->cleared.load() == 0) {
    std::fill(record->image.begin(), record->image.end(), uint8_t{0});
    record->cleared = 1;
  }
  return Finish("QVS_ClearCaptureImageBuffer", QVS_OK);
}

}  // extern "C"

namespace scanner_api {

// When this returns a failure, `on_end` is not called, so the caller itself must release what
// `user` points to.
int StartCapturingUntilEnd(void* handle, QVS_CaptureCallback callback, void* user,
                           CaptureEndCallback on_end) {
  const RecordRef record = RecordOrLog(handle, "QVS_StartCapturing");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  return FinishStart("QVS_StartCapturing",
                     StartStreamingCapture(*record, Environment(), callback, user, on_end));
}

int StartAutoCaptureUntilEnd(void* handle, QVS_CaptureCallback callback, void* user,
                             CaptureEndCallback on_end) {
  const RecordRef record = RecordOrLog(handle, "QVS_StartAutoCapture");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  return FinishStart("QVS_StartAutoCapture",
                     StartAutomaticCapture(*record, Environment(), callback, user, on_end));
}

namespace {

// QVS_GetCaptureImageBuffer's checks and log entry around `deliver`, which
// receives the image under the image lock (a size change from another
// thread, image size mode, cannot come between the check and the copy).
template <typename Deliver>
int DeliverCaptureImage(void* handle, size_t capacity, bool has_destination, Deliver deliver) {
  const RecordRef record = RecordOrLog(handle, "QVS_GetCaptureImageBuffer");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  platform::CriticalSection::Guard hold(record->imageLock);
  if (record->image.empty()) return Finish("QVS_GetCaptureImageBuffer", QVS_ERROR);
  // For example, an image of 120000 bytes with a capacity of 100000 gives -112 and nothing is
  // copied; a capacity of exactly 120000 passes.
  if (record->image.size() > capacity) {
    return Finish("QVS_GetCaptureImageBuffer", QVS_ERR_INVALID_PARAMETERS);
  }
  // Tested after the size, so a null destination with too small a capacity gives -112, and with
  // enough capacity -1.
  if (!has_destination) return Finish("QVS_GetCaptureImageBuffer", QVS_ERROR);
  deliver(record->image);
  return Finish("QVS_GetCaptureImageBuffer", QVS_OK);
}

}  // namespace

int GetCaptureImageBufferInto(void* handle, unsigned char* image, size_t capacity, size_t* copied) {
  *copied = 0;
  // `*copied` is zeroed beforehand, so it reads 0 after every failure. The lambda may capture by
  // reference because it runs before this call returns.
  return DeliverCaptureImage(handle, capacity, image != nullptr,
                             [&](const std::vector<uint8_t>& pixels) {
                               std::memcpy(image, pixels.data(), pixels.size());
                               *copied = pixels.size();
                             });
}

int CopyCaptureImage(void* handle, size_t capacity, std::vector<uint8_t>* image) {
  image->clear();
  // `capacity` is only a limit here: with 1000000 allowed and an image of 120000 bytes, the vector
  // grows to 120000. The destination flag is true because the vector can always be filled.
  return DeliverCaptureImage(handle, capacity, true, [&](const std::vector<uint8_t>& pixels) {
    image->assign(pixels.begin(), pixels.end());
  });
}

int UninitLeavingWorkers(const std::vector<std::thread::id>& left) {
  return Process().UninitLeaving(left);
}

int AbortCapturingAndWait(void* handle, bool* waited) {
  // Set first so that a handle without a record also reads as not waited.
  if (waited != nullptr) *waited = false;
  const RecordRef record = RecordOrLog(handle, "QVS_AbortCapturing");
  if (!record) return QVS_ERR_INVALID_PARAMETERS;
  // The number ties the wait to this one capture; one started by another thread meanwhile has its
  // own and does not prolong the wait.
  const std::optional<uint64_t> stopped = AbortCapturing(*record, Process().clock());
  LogSuccess("QVS_AbortCapturing");
  // An idle scanner counts as ended without waiting, even inside a callback. Otherwise false means
  // the call came from a capture worker and the capture may still run. The result is QVS_OK in
  // both cases, so only `*waited` tells whether the callback's data can be freed.
  const bool ended = !stopped || AwaitCaptureEnd(*record, *stopped);
  if (waited != nullptr) *waited = ended;
  return QVS_OK;
}

}  // namespace scanner_api
