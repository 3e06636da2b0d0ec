// Helpers the QVS_ entry point sources share: the process every call acts
// on, the record a handle names, and the public code of the ISO template
// type. Kept in one place so the sources can also be compiled together.
#pragma once

#include "scanner_api/core/api_log.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"

namespace scanner_api::entry {

// Public template type value that selects ISO templates.
inline constexpr int kIsoTemplateType = 2002;

inline ScannerApiProcess& Process() { return ScannerApiProcess::Instance(); }

// The record a handle names, or none with the Error entry written.
inline RecordRef RecordOrLog(void* handle, const char* function) {
  RecordRef record = Process().table().RecordOf(handle);
  if (!record) LogFailureCode(function, QVS_ERR_INVALID_PARAMETERS);
  return record;
}

}  // namespace scanner_api::entry
