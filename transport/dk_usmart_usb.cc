/*
 * Puts one transport interface in front of two USB back ends and sends calls to whichever is
 * current. Apart from the request-parameter methods, the public calls go through Forward, which
 * holds the back end's lock shared while the call runs. Open is the one place that can replace the
 * back end, and it takes that lock exclusively just for the swap.
 */
#include "transport/dk_usmart_usb.h"

#include "transport/dk_ucy_usb.h"
#include "transport/dk_uwin_usb.h"

namespace transport {

// Any non-zero use_winusb is stored as 1, so 5 becomes 1; Open relies on this when it compares the
// flag with 1.
CDkUSmartUSB::CDkUSmartUSB(WindowHandle owner, int use_winusb,
                           std::shared_ptr<platform::usb::DeviceManager> manager)
    : manager_(std::move(manager)), owner_(owner), use_winusb_(use_winusb != 0 ? 1 : 0) {
  if (use_winusb_ != 0) {
    backend_ = std::make_unique<CDkUWinUSB>(owner_, manager_);
  } else {
    backend_ = std::make_unique<CDkUCyUSB>(owner_, manager_);
  }
}

CDkUSmartUSB::~CDkUSmartUSB() = default;

int CDkUSmartUSB::Open(int index, uint16_t product_id) {
  std::lock_guard open_lock(open_mutex_);
  const int result = Forward(0, [&](CDkUSBInterface& b) { return b.Open(index, product_id); });
  // Any result but 1 counts as failure. Once the vendor-library back end is in use, its result is
  // final and there is no second fallback.
  if (result == 1 || use_winusb_ != 1) return result;
  // The fallback is opened before the exclusive lock is taken, so calls on the current back end
  // can go on meanwhile. If it fails, the local pointer destroys it and backend_ is unchanged.
  auto fallback = std::make_unique<CDkUCyUSB>(owner_, manager_);
  if (fallback->Open(index, product_id) != 1) return 0;  // stays on the generic back end
  // Forward has already released its shared lock here; taking this one inside a Forward call would
  // deadlock. The assignment destroys the old back end, so no call may still be using it.
  std::unique_lock lock(backend_mutex_);
  backend_ = std::move(fallback);
  use_winusb_ = 0;
  return 1;
}

// Counts through the current back end only. Open tries the fallback without asking this count.
int CDkUSmartUSB::GetDeviceCount() {
  return Forward(0, [](CDkUSBInterface& b) { return b.GetDeviceCount(); });
}

int CDkUSmartUSB::Close() {
  return Forward(-1, [](CDkUSBInterface& b) { return b.Close(); });
}

int CDkUSmartUSB::ControlRead(uint8_t request, uint8_t* buffer, int length) {
  return Forward(-1, [&](CDkUSBInterface& b) { return b.ControlRead(request, buffer, length); });
}

int CDkUSmartUSB::ControlWrite(uint8_t request, const uint8_t* data, int length) {
  return Forward(-1, [&](CDkUSBInterface& b) { return b.ControlWrite(request, data, length); });
}

int CDkUSmartUSB::BulkRead1(uint8_t* buffer, int length, int timeout_ms) {
  return Forward(-1, [&](CDkUSBInterface& b) { return b.BulkRead1(buffer, length, timeout_ms); });
}

int CDkUSmartUSB::BulkRead2(uint8_t* buffer, int length, int timeout_ms) {
  return Forward(-1, [&](CDkUSBInterface& b) { return b.BulkRead2(buffer, length, timeout_ms); });
}

int CDkUSmartUSB::ResetPipe1() {
  return Forward(-1, [](CDkUSBInterface& b) { return b.ResetPipe1(); });
}

int CDkUSmartUSB::ResetPipe2() {
  return Forward(-1, [](CDkUSBInterface& b) { return b.ResetPipe2(); });
}

void CDkUSmartUSB::SetRequestParams(int, int) {}
int CDkUSmartUSB::GetRequestParamA() { return 1; }
int CDkUSmartUSB::GetRequestParamB() { return 1; }

// With the generic back end the pointer refers to a string inside that object, so use it before
// the next Open, which may rewrite the string or replace the object.
const char* CDkUSmartUSB::GetDevicePath() {
  return Forward<const char*>(nullptr, [](CDkUSBInterface& b) { return b.GetDevicePath(); });
}

DeviceHandle CDkUSmartUSB::GetDeviceHandle() {
  return Forward(kInvalidDeviceHandle, [](CDkUSBInterface& b) { return b.GetDeviceHandle(); });
}

uint16_t CDkUSmartUSB::GetVendorId() {
  return Forward<uint16_t>(0, [](CDkUSBInterface& b) { return b.GetVendorId(); });
}

uint16_t CDkUSmartUSB::GetProductId() {
  return Forward<uint16_t>(0, [](CDkUSBInterface& b) { return b.GetProductId(); });
}

bool CDkUSmartUSB::DeviceGone() {
  return Forward(false, [](CDkUSBInterface& b) { return b.DeviceGone(); });
}

const char* CDkUSmartUSB::GetFriendlyName() {
  return Forward<const char*>(nullptr, [](CDkUSBInterface& b) { return b.GetFriendlyName(); });
}

}  // namespace transport
