/* Hot-plug notification of the scanner API: while the API is initialised,
 * scanners plugged in are opened and appended to the scanner table, and
 * scanners pulled out are removed from it (the scanners behind move up one
 * position). Each change is reported to the callback set here.
 *
 * The callback runs on the hot-plug thread with the scanner's ID and
 * attached = 1 (added) or 0 (removed); its result is not looked at. Fetch
 * handles again after every call. The setting outlives QVS_Uninit and
 * QVS_Init.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*QVS_ScannerCallback)(const char* scannerId, int attached, void* user);

/* QVS_OK, or QVS_ERR_INVALID_PARAMETERS for a null callback. A second call
 * replaces the first. */
int QVS_SetScannerCallback(QVS_ScannerCallback callback, void* user);
/* QVS_OK; no further calls are made. */
int QVS_RemoveScannerCallback(void);

#ifdef __cplusplus
}
#endif
