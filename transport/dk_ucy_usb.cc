/*
 * Runs scanner transfers through the vendor library's device object. Open picks a device and
 * records the device count; transfers need both, take the state lock shared and then work on one
 * of the library's endpoints. A transfer that fails because the device has left sets a flag that
 * stays until the next Open or Close.
 */
#include "transport/dk_ucy_usb.h"

#include <algorithm>
#include <vector>

#include "transport/device_enumeration.h"
#include "transport/scanner_ids.h"

namespace transport {

using platform::usb::CCyControlEndPoint;
using platform::usb::CCyUSBEndPoint;

// The parameter is moved from first, so the device is built from the members; this relies on
// manager_ and owner_ being declared before device_.
CDkUCyUSB::CDkUCyUSB(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager)
    : manager_(std::move(manager)),
      owner_(owner),
      device_(std::make_unique<platform::usb::CCyUSBDevice>(manager_, owner_,
                                                            platform::usb::kGuidCyUsb, true)) {
  // The library opens member 0 on creation; the back end starts closed.
  device_->Close();
}

CDkUCyUSB::~CDkUCyUSB() {
  // A destructor has no one to tell.
  (void)Close();
}

int CDkUCyUSB::GetDeviceCount() { return device_->DeviceCount(); }

int CDkUCyUSB::Close() {
  std::unique_lock lock(state_mutex_);
  device_->Close();
  gone_ = false;
  return 1;
}

// Callers hold the state lock only shared, so several threads may get here at once; the flag is
// atomic for that reason. Other failures leave it unchanged.
int CDkUCyUSB::Failed(const platform::usb::CCyUSBEndPoint& ep) {
  if (ep.last_status() == platform::usb::TransferStatus::kNoDevice) gone_ = true;
  return 0;
}

int CDkUCyUSB::Open(int index, uint16_t product_id) {
  std::unique_lock lock(state_mutex_);
  gone_ = false;
  device_count_ = device_->DeviceCount();
  // The last position accepted is 49, which also keeps the cast to uint8_t below from losing bits.
  if (index < 0 || index >= device_count_ || index >= kMaxDeviceIndex) return 0;
  // An open device is kept: the checks below then apply to it.
  if (!device_->IsOpen()) device_->Open(static_cast<uint8_t>(index));
  if (!device_->IsOpen()) return 0;
  if (device_->VendorID() != kScannerVendorId ||
      (product_id != 0 && device_->ProductID() != product_id)) {
    // Without this close the next Open would keep the rejected device instead of trying the index
    // it was given.
    device_->Close();
    return 0;
  }
  return 1;
}

// The count is 0 until Open has run, so a transfer before the first Open fails here.
bool CDkUCyUSB::Usable() const { return device_count_ != 0 && device_->IsOpen(); }

int CDkUCyUSB::ControlTransfer(bool in, uint8_t request, int param, uint8_t* buffer, int length) {
  // The length field of a USB setup packet has 16 bits, hence the limit. A null buffer is fine for
  // a request without data.
  if (length < 0 || length > 0xFFFF || (length > 0 && buffer == nullptr)) return 0;
  std::shared_lock lock(state_mutex_);
  if (!Usable()) return 0;
  // Held until the transfer ends, because the fields set on the shared endpoint belong to this
  // request. It is taken after the state lock.
  std::lock_guard control_lock(control_mutex_);
  CCyControlEndPoint* ep = device_->ControlEndPt();
  ep->target = CCyControlEndPoint::Target::kDevice;
  ep->req_type = CCyControlEndPoint::ReqType::kVendor;
  ep->req_code = request;
  ep->value = RequestValueOf(param);
  ep->index = RequestIndexOf(param);
  ep->SetTimeout(kControlTimeoutMs);
  long n = length;
  // Success is the library's answer alone: unlike in BulkRead, the transferred length is not
  // compared with the one asked for.
  return (in ? ep->Read(buffer, n) : ep->Write(buffer, n)) ? 1 : Failed(*ep);
}

int CDkUCyUSB::ControlRead(uint8_t request, uint8_t* buffer, int length) {
  return ControlTransfer(true, request, request_param_a_, buffer, length);
}

int CDkUCyUSB::ControlWrite(uint8_t request, const uint8_t* data, int length) {
  // ControlTransfer checks the same things, but too late for the copy made here. The copy exists
  // because ControlTransfer takes a writable buffer for both directions.
  if (length < 0 || length > 0xFFFF || (length > 0 && data == nullptr)) return 0;
  std::vector<uint8_t> copy(data, data + length);
  return ControlTransfer(false, request, request_param_b_, copy.data(), length);
}

int CDkUCyUSB::BulkRead(int entry, uint8_t* buffer, int length, int timeout_ms) {
  if (length <= 0 || buffer == nullptr) return 0;
  std::shared_lock lock(state_mutex_);
  if (!Usable()) return 0;
  CCyUSBEndPoint* ep = device_->EndPoints(entry);
  // A read must never send the caller's buffer out through an OUT endpoint.
  if (ep == nullptr || !ep->is_in()) return 0;
  ep->SetXferSize(length);
  // A negative timeout becomes 0; cast directly it would turn into a huge unsigned wait.
  ep->SetTimeout(static_cast<uint32_t>(std::max(timeout_ms, 0)));
  long n = length;
  if (!ep->XferData(buffer, n)) return Failed(*ep);
  // A short read is a failure: 500 bytes for a request of 512 give 0, without marking the device
  // as gone.
  return n == length ? 1 : 0;
}

int CDkUCyUSB::BulkRead1(uint8_t* buffer, int length, int timeout_ms) {
  return BulkRead(1, buffer, length, timeout_ms);
}

int CDkUCyUSB::BulkRead2(uint8_t* buffer, int length, int timeout_ms) {
  return BulkRead(2, buffer, length, timeout_ms);
}

int CDkUCyUSB::ResetPipe(int entry) {
  // The rescan only refreshes the system's view; the reset below gives the result.
  (void)RescanDeviceTree(*manager_);
  // Shared, so that a reset can reach a pipe on which another thread's read is still waiting; an
  // exclusive lock would wait for that read to end.
  std::shared_lock lock(state_mutex_);
  if (!device_->IsOpen()) return 0;
  CCyUSBEndPoint* ep = device_->EndPoints(entry);
  if (ep == nullptr) return 0;
  ep->Abort();
  return ep->Reset() ? 1 : 0;
}

int CDkUCyUSB::ResetPipe1() { return ResetPipe(1); }
int CDkUCyUSB::ResetPipe2() { return ResetPipe(2); }

// Reads use only A and writes only B, so no transfer depends on both changing together.
void CDkUCyUSB::SetRequestParams(int a, int b) {
  request_param_a_ = a;
  request_param_b_ = b;
}

int CDkUCyUSB::GetRequestParamA() { return request_param_a_; }
int CDkUCyUSB::GetRequestParamB() { return request_param_b_; }

const char* CDkUCyUSB::GetDevicePath() {
  std::shared_lock lock(state_mutex_);
  return device_->DevPath().c_str();
}

DeviceHandle CDkUCyUSB::GetDeviceHandle() {
  std::shared_lock lock(state_mutex_);
  return device_->DevHandle();
}

uint16_t CDkUCyUSB::GetVendorId() {
  std::shared_lock lock(state_mutex_);
  return device_->VendorID();
}

uint16_t CDkUCyUSB::GetProductId() {
  std::shared_lock lock(state_mutex_);
  return device_->ProductID();
}

const char* CDkUCyUSB::GetFriendlyName() {
  std::shared_lock lock(state_mutex_);
  return device_->FriendlyName().c_str();
}

}  // namespace transport
