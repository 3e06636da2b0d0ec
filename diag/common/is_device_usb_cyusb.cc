#include "diag/common/is_device_usb_cyusb.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "diag/common/trace_log.h"

namespace diag {
namespace {

using platform::usb::CCyControlEndPoint;
using platform::usb::CCyUSBDevice;
using platform::usb::CCyUSBEndPoint;
using platform::usb::DeviceManager;

constexpr int kUsbCategory = 1;
constexpr const char* kSource = "Source\\Common\\ISDeviceUSB_CyUSB";
// The vendor library takes the list position as one byte.
constexpr int kLargestDeviceIndex = 255;

#define TRACE_USB(...) TrackError(kUsbCategory, __LINE__, kSource, __VA_ARGS__)

const char* Outcome(bool ok) { return ok ? "Successful..." : "Failed..."; }

std::unique_ptr<CCyUSBDevice> MakeCyUsbDevice(std::shared_ptr<DeviceManager> manager) {
  // No notification window: nothing here follows arrivals or removals.
  return std::make_unique<CCyUSBDevice>(std::move(manager), nullptr, platform::usb::kGuidCyUsb,
                                        /*open_on_create=*/false);
}

}  // namespace

ISDeviceUSB_CyUSB::ISDeviceUSB_CyUSB(std::shared_ptr<DeviceManager> manager)
    : manager_(std::move(manager)), clock_(manager_->host().clock()) {
  SetInterfaceVersion("V0.0.1.C");
  set_high_speed(1);
  RegisterTrackCategory(kUsbCategory, "USB");
}

ISDeviceUSB_CyUSB::~ISDeviceUSB_CyUSB() {
  ISDeviceUSB_CyUSB::Shutdown();
  // A capture worker still running uses this transport's lock and device:
  // it must end before they go, not later in the base's destructor.
  CaptureThread().JoinCurrent();
}

int ISDeviceUSB_CyUSB::OpenDevice() {
  TRACE_USB("OpenDevice\n");
  if (device_index_ < 0) {
    TRACE_USB("OpenDevice ERROR : need to SetID\n");
    return kISErrNotSetUp;
  }
  {
    std::lock_guard lock(transfer_lock_);
    CloseLocked();
    if (device_index_ > kLargestDeviceIndex) return -1;  // never wrap to another device
    device_ = MakeCyUsbDevice(manager_);
    // A device that does not open stays as it is until the next open or close.
    if (!device_->Open(static_cast<uint8_t>(device_index_))) return -1;
    endpoint_count_ = device_->EndPointCount();
    set_high_speed(1);
  }
  OnOpened();
  return kISOk;
}

IISUniversalControl* ISDeviceUSB_CyUSB::Open() {
  // Without an index OpenDevice only traces why; nothing is opened.
  if (OpenDevice() != kISOk) {
    set_opened(nullptr);
    return nullptr;
  }
  bool open = false;
  {
    std::lock_guard lock(transfer_lock_);
    open = device_ != nullptr && endpoint_count_ > 0 &&
           device_->DevHandle() != platform::usb::kInvalidDeviceHandle;
    device_open_ = open;
  }
  if (open && Init(0)) {
    set_opened(this);
    return this;
  }
  set_opened(nullptr);
  return nullptr;
}

void ISDeviceUSB_CyUSB::CloseLocked() {
  if (device_ != nullptr && device_->IsOpen()) device_->Close();
  device_.reset();
  endpoint_count_ = 0;
  device_open_ = false;
}

bool ISDeviceUSB_CyUSB::Close() {
  std::lock_guard lock(transfer_lock_);
  CloseLocked();
  set_opened(nullptr);
  return true;
}

void ISDeviceUSB_CyUSB::Shutdown() {
  // A transfer under way holds the lock: give it time to end before the
  // device goes.
  for (int attempt = 0; attempt < kShutdownTries; ++attempt) {
    if (transfer_lock_.try_lock()) {
      transfer_lock_.unlock();
      break;
    }
    clock_.SleepMs(kShutdownTryPauseMs);
  }
  Close();
  ClearOwner();
}

int ISDeviceUSB_CyUSB::BulkRead(unsigned char* buffer, int length) {
  std::lock_guard lock(transfer_lock_);
  if (device_ == nullptr || !device_->IsOpen()) {
    TRACE_USB("IET_CANNOT_READ_USB\n");
    return kISErrNotOpen;
  }
  const uint32_t timeout = high_speed() == 1 ? kHighSpeedBulkTimeoutMs : kFullSpeedBulkTimeoutMs;
  if (length <= 0 || bulk_in_index_ <= 0) return kISOk;
  CCyUSBEndPoint* endpoint = device_->EndPoints(bulk_in_index_);
  if (endpoint == nullptr) return kISErrPipeOpen;
  endpoint->SetXferSize(length);
  endpoint->SetTimeout(timeout);
  long transferred = length;
  const bool ok = endpoint->XferData(buffer, transferred);
  // A frame is only a frame when all of it arrived.
  if (ok && transferred == length) return kISOk;
  // A halted endpoint stays halted until it is reset: without this, one
  // halt would end every later capture until the device is opened again.
  (void)endpoint->Reset();
  return kISErrUsbRead;
}

CCyControlEndPoint* ISDeviceUSB_CyUSB::ControlEndpoint() {
  if (device_ == nullptr || endpoint_count_ == 0 || !device_->IsOpen()) return nullptr;
  return device_->ControlEndPt();
}

int ISDeviceUSB_CyUSB::ControlTx(int request_type, int request, int value, int index,
                                 const unsigned char* data, int length) {
  std::lock_guard lock(transfer_lock_);
  CCyControlEndPoint* endpoint = ControlEndpoint();
  if (endpoint == nullptr) return kISErrNotOpen;
  endpoint->target = CCyControlEndPoint::Target::kDevice;
  endpoint->req_type = static_cast<CCyControlEndPoint::ReqType>(request_type & 0x3);
  endpoint->req_code = static_cast<uint8_t>(request);
  endpoint->value = static_cast<uint16_t>(value);
  endpoint->index = static_cast<uint16_t>(index);
  endpoint->SetTimeout(control_out_timeout_ms_);
  // The endpoint takes a writable buffer; the caller's bytes stay untouched.
  std::vector<uint8_t> bytes;
  if (data != nullptr && length > 0) bytes.assign(data, data + length);
  long transferred = length;
  const bool ok = endpoint->Write(bytes.empty() ? nullptr : bytes.data(), transferred);
  // Register writes carry address and value in their first two bytes; a
  // shorter request shows only what it has.
  if (bytes.size() >= 2) {
    TRACE_USB("ControlTx %s (cmd:%x, add:%x, val:%x)\n", Outcome(ok), request, bytes[0], bytes[1]);
  } else if (bytes.size() == 1) {
    TRACE_USB("ControlTx %s (cmd:%x, add:%x)\n", Outcome(ok), request, bytes[0]);
  } else {
    TRACE_USB("ControlTx %s (cmd:%x)\n", Outcome(ok), request);
  }
  return ok ? kISOk : kISErrUsbWrite;
}

int ISDeviceUSB_CyUSB::ControlRx(int request_type, int request, int value, int index,
                                 unsigned char* buffer, int length) {
  std::lock_guard lock(transfer_lock_);
  CCyControlEndPoint* endpoint = ControlEndpoint();
  if (endpoint == nullptr) return kISErrNotOpen;
  endpoint->target = CCyControlEndPoint::Target::kDevice;
  endpoint->req_type = static_cast<CCyControlEndPoint::ReqType>(request_type & 0x3);
  endpoint->req_code = static_cast<uint8_t>(request);
  endpoint->value = static_cast<uint16_t>(value);
  endpoint->index = static_cast<uint16_t>(index);
  endpoint->SetTimeout(control_in_timeout_ms_);
  long transferred = length;
  const bool ok = endpoint->Read(buffer, transferred);
  TRACE_USB("ControlTx %s (cmd:%x)\n", Outcome(ok), request);
  if (ok && transferred != length) {
    TRACE_USB("ControlRx Size Error\r\n");
    // Devices may answer short; what they did not send must not read as
    // their answer.
    if (buffer != nullptr && transferred >= 0 && transferred < length) {
      std::memset(buffer + transferred, 0, static_cast<size_t>(length - transferred));
    }
  }
  return ok ? kISOk : kISErrUsbRead;
}

int ISDeviceUSB_CyUSB::VendorTx(int request, const unsigned char* data, int length) {
  return ControlTx(2, request, out_word_ & 0xF, (out_word_ >> 4) & 0xF, data, length);
}

int ISDeviceUSB_CyUSB::VendorRx(int request, unsigned char* buffer, int length) {
  return ControlRx(2, request, in_word_ & 0xF, (in_word_ >> 4) & 0xF, buffer, length);
}

int ISDeviceUSB_CyUSB::ReadEndpoint1(unsigned char* buffer, int length) {
  std::lock_guard lock(transfer_lock_);
  if (device_ == nullptr || !device_->IsOpen()) return kISErrPipeOpen;
  CCyUSBEndPoint* endpoint = device_->EndPoints(1);
  if (endpoint == nullptr) return kISErrPipeOpen;
  endpoint->SetXferSize(length);
  endpoint->SetTimeout(kEndpoint1TimeoutMs);
  long transferred = length;
  const bool ok = endpoint->XferData(buffer, transferred);
  return ok && transferred == length ? kISOk : kISErrUsbWrite;
}

// ---- process-wide enumeration ----

namespace {

struct CyUsbEnumeration {
  std::mutex mutex;
  std::unique_ptr<CCyUSBDevice> device;
  std::string last_path;
};

CyUsbEnumeration& Enumeration() {
  static CyUsbEnumeration enumeration;
  return enumeration;
}

// Opens the device at `index` for a look; -1, -786 or -146 when it cannot.
// Enumeration lock held.
int OpenForLook(CyUsbEnumeration& e, int index) {
  if (e.device == nullptr) return -1;
  if (e.device->IsOpen()) e.device->Close();
  if (index < 0 || index >= e.device->DeviceCount()) return kISErrNoMoreItems;
  if (!e.device->Open(static_cast<uint8_t>(index))) return kISErrPipeOpen;
  return kISOk;
}

}  // namespace

int OpenCyUsbEnumerator(std::shared_ptr<DeviceManager> manager) {
  CyUsbEnumeration& e = Enumeration();
  std::lock_guard lock(e.mutex);
  if (e.device == nullptr) {
    if (manager == nullptr) return kISErrNotSupported;
    try {
      e.device = MakeCyUsbDevice(std::move(manager));
    } catch (const std::bad_alloc&) {
      return kISErrNotSupported;
    }
  } else if (e.device->IsOpen()) {
    e.device->Close();
  }
  return kISOk;
}

void CloseCyUsbEnumerator() {
  CyUsbEnumeration& e = Enumeration();
  std::lock_guard lock(e.mutex);
  e.device.reset();
  e.last_path.clear();
}

int GetCyUsbDeviceInfo(int index, int* vendor_id, int* product_id) {
  CyUsbEnumeration& e = Enumeration();
  std::lock_guard lock(e.mutex);
  const int result = OpenForLook(e, index);
  if (result == kISErrPipeOpen) {
    if (vendor_id != nullptr) *vendor_id = 0;
    if (product_id != nullptr) *product_id = 0;
  }
  if (result != kISOk) return result;
  if (vendor_id != nullptr) *vendor_id = e.device->VendorID();
  if (product_id != nullptr) *product_id = e.device->ProductID();
  e.last_path = e.device->DevPath();
  e.device->Close();
  return kISOk;
}

std::optional<std::string> GetCyUsbDevicePath(int index) {
  CyUsbEnumeration& e = Enumeration();
  std::lock_guard lock(e.mutex);
  if (OpenForLook(e, index) != kISOk) return std::nullopt;
  e.last_path = e.device->DevPath();
  e.device->Close();
  return e.last_path;
}

}  // namespace diag
