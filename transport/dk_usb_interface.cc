/*
 * Supplies the answers of a back end that overrides only part of the interface, without touching a
 * device. Open answers 0 like a plain failure, but Close, the transfers and the pipe resets answer
 * -1, which is non-zero: callers must compare with 1 instead of testing for truth.
 */
#include "transport/dk_usb_interface.h"

namespace transport {

CDkUSBInterface::~CDkUSBInterface() = default;
int CDkUSBInterface::GetDeviceCount() { return 0; }
int CDkUSBInterface::Close() { return -1; }
int CDkUSBInterface::Open(int, uint16_t) { return 0; }
int CDkUSBInterface::ControlRead(uint8_t, uint8_t*, int) { return -1; }
int CDkUSBInterface::ControlWrite(uint8_t, const uint8_t*, int) { return -1; }
int CDkUSBInterface::BulkRead1(uint8_t*, int, int) { return -1; }
int CDkUSBInterface::BulkRead2(uint8_t*, int, int) { return -1; }
int CDkUSBInterface::ResetPipe1() { return -1; }
int CDkUSBInterface::ResetPipe2() { return -1; }
// The values are dropped here, so the two getters below answer 1 whatever was set.
void CDkUSBInterface::SetRequestParams(int, int) {}
int CDkUSBInterface::GetRequestParamA() { return 1; }
int CDkUSBInterface::GetRequestParamB() { return 1; }
const char* CDkUSBInterface::GetDevicePath() { return nullptr; }
DeviceHandle CDkUSBInterface::GetDeviceHandle() { return kInvalidDeviceHandle; }
uint16_t CDkUSBInterface::GetVendorId() { return 0; }
uint16_t CDkUSBInterface::GetProductId() { return 0; }
const char* CDkUSBInterface::GetFriendlyName() { return nullptr; }
bool CDkUSBInterface::DeviceGone() { return false; }

}  // namespace transport
