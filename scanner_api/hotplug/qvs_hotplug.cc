/*
 * Exposes the hot-plug service's callback setting as plain C calls, both forwarding to the single
 * HotPlugService instance.
 */
#include "scanner_api/hotplug/qvs_hotplug.h"

#include "scanner_api/core/api_log.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/hotplug/hot_plug_service.h"

// A null callback is refused before the service is touched, so an earlier callback stays set.
extern "C" int QVS_SetScannerCallback(QVS_ScannerCallback callback, void* user) {
  if (callback == nullptr) {
    scanner_api::LogFailureCode("QVS_SetScannerCallback", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  scanner_api::hotplug::HotPlugService::Instance().SetCallback(callback, user);
  scanner_api::LogSuccess("QVS_SetScannerCallback");
  return QVS_OK;
}

// No log entry: the removal is the quiet counterpart of the setter.
extern "C" int QVS_RemoveScannerCallback(void) {
  scanner_api::hotplug::HotPlugService::Instance().ClearCallback();
  return QVS_OK;
}
