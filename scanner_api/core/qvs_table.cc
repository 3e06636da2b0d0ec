// QVS_ functions of initialisation and of the scanner table's look-ups.
#include <cstring>
#include <string>

#include "scanner_api/core/api_log.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/qvs_entry_helpers.h"
#include "scanner_api/core/scanner_api_process.h"

namespace {

using scanner_api::LogFailureCode;
using scanner_api::LogSuccess;
using scanner_api::LogVerboseEntry;
using scanner_api::RecordRef;
using scanner_api::ScannerApiProcess;
using scanner_api::entry::Process;

// Successful look-ups are logged through the verbose call at this level, while failures go through
// LogFailureCode.
constexpr int kLookup = scanner_api::kLookupVerboseLevel;

// Public type code of a record's model; 0 for a kind no model registered.
int ScannerTypeOf(const scanner_api::ScannerRecord& record) {
  // Zero doubles as the mark for "no type", which QVS_GetScannerType turns into QVS_ERROR, so a
  // registered model needs a nonzero type code.
  return record.model != nullptr ? record.model->type_code : 0;
}

}  // namespace

extern "C" {

// These three pass the process's result through unchanged and log nothing themselves.
int QVS_Init(void) { return Process().Init(); }
int QVS_Uninit(void) { return Process().Uninit(); }
int QVS_Update(void) { return Process().Update(); }

int QVS_GetScannerNumber(int* number) {
  // The pointer is tested before the table is asked, and on failure nothing is written. The number
  // is a snapshot; it bounds the indexes QVS_GetScannerHandle accepts.
  if (number == nullptr) {
    LogFailureCode("QVS_GetScannerNumber", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  *number = Process().table().count();
  LogSuccess("QVS_GetScannerNumber");
  return QVS_OK;
}

int QVS_GetScannerHandle(int index, void** handle) {
  if (handle == nullptr) {
    LogFailureCode("QVS_GetScannerHandle", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  *handle = nullptr;
  scanner_api::ScannerTable& table = Process().table();
  // Valid indexes run from 0 to count - 1, so with two scanners 2 is already refused. The caller's
  // handle was cleared beforehand, so each failure from here on leaves it null.
  if (index < 0 || index >= table.count()) {
    LogFailureCode("QVS_GetScannerHandle", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  // An index within range can still have no record behind it. That answers QVS_ERROR, which lets a
  // caller tell it from a bad index.
  if (!table.RecordAt(index)) {
    LogFailureCode("QVS_GetScannerHandle", QVS_ERROR);
    return QVS_ERROR;
  }
  *handle = table.HandleAt(index);
  LogVerboseEntry(kLookup, "QVS_GetScannerHandle", "successful index=" + std::to_string(index));
  return QVS_OK;
}

int QVS_GetScannerHandleByID(const char* id, void** handle) {
  if (handle == nullptr || id == nullptr) {
    // With a null id the output is still cleared, so the caller is not left with an old handle
    // after a refused call.
    if (handle != nullptr) *handle = nullptr;
    LogFailureCode("QVS_GetScannerHandleByID", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  *handle = Process().table().HandleById(id);
  if (*handle == nullptr) {
    LogFailureCode("QVS_GetScannerHandleByID", QVS_ERROR);
    return QVS_ERROR;
  }
  LogVerboseEntry(kLookup, "QVS_GetScannerHandleByID", "successful");
  return QVS_OK;
}

int QVS_GetScannerIndex(void* handle, int* index) {
  if (index == nullptr) {
    LogFailureCode("QVS_GetScannerIndex", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  // From here on a failure writes -1, so the index never keeps a stale position. A null handle is
  // a parameter error; a handle the table does not know is QVS_ERROR.
  if (handle == nullptr) {
    *index = -1;
    LogFailureCode("QVS_GetScannerIndex", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  const int position = Process().table().IndexOf(handle);
  if (position < 0) {
    *index = -1;
    LogFailureCode("QVS_GetScannerIndex", QVS_ERROR);
    return QVS_ERROR;
  }
  *index = position;
  LogVerboseEntry(kLookup, "QVS_GetScannerIndex", "successful index=" + std::to_string(position));
  return QVS_OK;
}

int QVS_GetScannerID(void* handle, char* id) {
  const RecordRef record = Process().table().RecordOf(handle);
  if (!record || id == nullptr) {
    LogFailureCode("QVS_GetScannerID", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  // The ID is at most 32 characters; it is always terminated within 33.
  const size_t length = strnlen(record->id.data(), QVS_SCANNER_ID_SIZE - 1);
  // Only the characters in use are copied and the terminator is added by hand, so a full
  // 32-character ID with no terminator in the record still comes out as a proper string. The
  // caller should provide QVS_SCANNER_ID_SIZE bytes.
  std::memcpy(id, record->id.data(), length);
  id[length] = '\0';
  LogSuccess("QVS_GetScannerID");
  return QVS_OK;
}

int QVS_GetScannerType(void* handle, int* type) {
  const RecordRef record = Process().table().RecordOf(handle);
  if (!record || type == nullptr) {
    LogFailureCode("QVS_GetScannerType", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  const int public_type = ScannerTypeOf(*record);
  // The caller's type is left untouched on this path.
  if (public_type == 0) {
    LogFailureCode("QVS_GetScannerType", QVS_ERROR);
    return QVS_ERROR;
  }
  *type = public_type;
  LogSuccess("QVS_GetScannerType");
  return QVS_OK;
}

int QVS_IsSensorOn(void* handle, int* on) {
  // Only a null handle is an error here. A handle without a record is a normal answer, 0 with
  // QVS_OK, unlike in the other look-ups; the function asks the table, not the device.
  if (handle == nullptr || on == nullptr) {
    LogFailureCode("QVS_IsSensorOn", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  *on = Process().table().RecordOf(handle) ? 1 : 0;
  LogSuccess("QVS_IsSensorOn");
  return QVS_OK;
}

// Reports the record's capture flag as it is at this moment. The flag is also set while an image
// size change holds the scanner, so 1 can appear briefly without a capture.
int QVS_IsCapturing(void* handle, int* capturing) {
  const RecordRef record = Process().table().RecordOf(handle);
  if (!record || capturing == nullptr) {
    LogFailureCode("QVS_IsCapturing", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  *capturing = record->capturing.load();
  LogVerboseEntry(scanner_api::kIsCapturingVerboseLevel, "QVS_IsCapturing", "successful");
  return QVS_OK;
}

}  // extern "C"
