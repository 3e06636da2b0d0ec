#include "transport/dk_uwin_usb.h"

#include <algorithm>
#include <span>
#include <vector>

#include "platform/message_box.h"
#include "platform/usb/setup_api.h"
#include "transport/device_enumeration.h"
#include "transport/scanner_ids.h"

namespace transport {

using platform::usb::DeviceInfoSet;
using platform::usb::kGuidWinUsbScanners;

namespace {

// Largest control transfer the back end attempts.
constexpr int kMaxControlLength = 65535;

}  // namespace

CDkUWinUSB::CDkUWinUSB(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager)
    : manager_(std::move(manager)), owner_(owner) {}

CDkUWinUSB::~CDkUWinUSB() {
  // A destructor has no one to tell.
  (void)Close();
  notification_.Reset();
}

int CDkUWinUSB::GetDeviceCount() { return CountDeviceInterfaces(kGuidWinUsbScanners, *manager_); }

int CDkUWinUSB::Close() {
  std::unique_lock lock(state_mutex_);
  CloseLocked();
  return 1;
}

void CDkUWinUSB::CloseLocked() {
  winusb_.reset();
  file_.reset();
  gone_ = false;
}

int CDkUWinUSB::Failed() {
  if (platform::usb::WinUsbInterface::LastStatus() == platform::usb::TransferStatus::kNoDevice)
    gone_ = true;
  return 0;
}

int CDkUWinUSB::Open(int index, uint16_t product_id) {
  if (index < 0 || index >= GetDeviceCount()) return 0;
  std::unique_lock lock(state_mutex_);
  const int opened = OpenMember(index, product_id);
  // Whatever a refused or failed open had already taken is let go, so the
  // device stays free for the other driver's back end.
  if (opened != 1) CloseLocked();
  return opened;
}

int CDkUWinUSB::LookupDevice(int index) {
  const DeviceInfoSet set(*manager_, kGuidWinUsbScanners);
  char name[kMaxNameChars + 1];
  // Without a name of its own the device keeps the fallback name the call writes.
  (void)GetDeviceFriendlyName(set, index, name, sizeof name);
  friendly_name_ = name;
  std::string path;
  if (!set.EnumDeviceInterface(index) || !set.GetDeviceInterfaceDetail(index, &path)) return 0;
  // A cut path would name another device (or none): refuse it whole.
  if (path.size() > kMaxPathChars) return 0;
  device_path_ = path;
  return 1;
}

int CDkUWinUSB::OpenPath(const std::string& path) {
  CloseLocked();  // a second Open must not leak the first device
  file_ = manager_->OpenDeviceFile(path);
  if (!file_) return 0;
  if (owner_ != nullptr) {
    notification_.Reset();
    notification_ = manager_->RegisterHandleNotification(owner_, *file_);
    if (!notification_.Valid()) platform::ShowMessageBox("ERROR", "RegisterDeviceNotification");
  }
  winusb_ = platform::usb::WinUsbInterface::Initialize(*file_);
  if (!winusb_) return 0;
  uint8_t speed = 0;
  platform::usb::UsbInterfaceDescriptor interface;
  if (!winusb_->QueryDeviceSpeed(&speed) || !winusb_->QueryInterfaceSettings(0, &interface)) {
    return 0;
  }
  DiscoverPipes();
  return 1;
}

void CDkUWinUSB::DiscoverPipes() {
  platform::usb::UsbInterfaceDescriptor interface;
  if (!winusb_->QueryInterfaceSettings(0, &interface)) return;
  std::vector<uint8_t> in_pipes;
  for (uint8_t i = 0; i < interface.endpoint_count; ++i) {
    platform::usb::PipeInformation pipe;
    if (!winusb_->QueryPipe(0, i, &pipe) || pipe.pipe_type != platform::usb::EndpointType::kBulk) {
      continue;
    }
    if (pipe.pipe_id & 0x80) {
      in_pipes.push_back(pipe.pipe_id);
    } else {
      out_pipe_ = pipe.pipe_id;
    }
  }
  if (!in_pipes.empty()) {
    pipe1_ = in_pipes[0];
    pipe2_ = in_pipes.size() > 1 ? in_pipes[1] : in_pipes[0];
  }
}

int CDkUWinUSB::OpenMember(int index, uint16_t product_id) {
  if (index < 0 || LookupDevice(index) == 0 || OpenPath(device_path_) == 0) return 0;
  vendor_id_ = 0;
  if (device_path_.find(kVendorMarker) != std::string::npos) {
    const uint16_t vid = ParseIdAfterMarker(device_path_, kVendorMarker);
    if (vid != kScannerVendorId) return 0;
    vendor_id_ = vid;
  }
  if (device_path_.find(kProductMarker) != std::string::npos) {
    const uint16_t pid = ParseIdAfterMarker(device_path_, kProductMarker);
    if (product_id != 0 && pid != product_id) return 0;
    product_id_ = pid;
  }
  return 1;
}

int CDkUWinUSB::ControlTransfer(uint8_t request_type, uint8_t request, int param, uint8_t* buffer,
                                int length) {
  if (length < 0 || length >= kMaxControlLength || (length > 0 && buffer == nullptr)) return 0;
  std::shared_lock lock(state_mutex_);
  if (!winusb_) return 0;
  platform::usb::SetupPacket setup;
  setup.request_type = request_type;
  setup.request = request;
  setup.value = RequestValueOf(param);
  setup.index = RequestIndexOf(param);
  setup.length = static_cast<uint16_t>(length);
  uint32_t transferred = 0;
  const std::span<uint8_t> data(buffer, static_cast<size_t>(length));
  if (!winusb_->ControlTransfer(setup, data, &transferred)) return Failed();
  // A read answered with fewer bytes than asked leaves the rest of the
  // caller's buffer stale (a header, an EEPROM page): that is a failure, as
  // for bulk reads.
  if ((request_type & 0x80) != 0 && transferred != static_cast<uint32_t>(length)) return 0;
  return 1;
}

int CDkUWinUSB::ControlRead(uint8_t request, uint8_t* buffer, int length) {
  return ControlTransfer(kVendorRequestIn, request, request_param_a_, buffer, length);
}

int CDkUWinUSB::ControlWrite(uint8_t request, const uint8_t* data, int length) {
  if (length < 0 || length >= kMaxControlLength || (length > 0 && data == nullptr)) return 0;
  // The driver call takes a mutable buffer; never hand it the caller's.
  std::vector<uint8_t> copy(data, data + length);
  return ControlTransfer(kVendorRequestOut, request, request_param_b_, copy.data(), length);
}

int CDkUWinUSB::BulkRead(uint8_t pipe, uint8_t* buffer, int length, int timeout_ms) {
  if (length <= 0 || buffer == nullptr) return 0;
  std::shared_lock lock(state_mutex_);
  if (!winusb_) return 0;
  // Both reads on one pipe: one read at a time, each with its own timeout.
  std::unique_lock<std::mutex> shared_pipe;
  if (pipe1_ == pipe2_) shared_pipe = std::unique_lock(shared_pipe_mutex_);
  winusb_->SetPipeTransferTimeout(pipe | 0x80, static_cast<uint32_t>(std::max(timeout_ms, 0)));
  uint32_t transferred = 0;
  const std::span<uint8_t> data(buffer, static_cast<size_t>(length));
  if (!winusb_->ReadPipe(pipe | 0x80, data, &transferred)) return Failed();
  // A short read is a failed read: the caller's frame would be half stale.
  return transferred == static_cast<uint32_t>(length) ? 1 : 0;
}

int CDkUWinUSB::BulkRead1(uint8_t* buffer, int length, int timeout_ms) {
  return BulkRead(pipe1_, buffer, length, timeout_ms);
}

int CDkUWinUSB::BulkRead2(uint8_t* buffer, int length, int timeout_ms) {
  return BulkRead(pipe2_, buffer, length, timeout_ms);
}

int CDkUWinUSB::ResetPipe(uint8_t pipe) {
  // The rescan only refreshes the system's view; the reset below gives the result.
  (void)RescanDeviceTree(*manager_);
  std::shared_lock lock(state_mutex_);
  if (!winusb_) return 0;
  return winusb_->ResetPipe(pipe | 0x80) ? 1 : 0;
}

int CDkUWinUSB::ResetPipe1() { return ResetPipe(pipe1_); }
int CDkUWinUSB::ResetPipe2() { return ResetPipe(pipe2_); }

void CDkUWinUSB::SetRequestParams(int a, int b) {
  request_param_a_ = static_cast<uint8_t>(a);
  request_param_b_ = static_cast<uint8_t>(b);
}

int CDkUWinUSB::GetRequestParamA() { return request_param_a_; }
int CDkUWinUSB::GetRequestParamB() { return request_param_b_; }

const char* CDkUWinUSB::GetDevicePath() {
  std::shared_lock lock(state_mutex_);
  return device_path_.c_str();
}

DeviceHandle CDkUWinUSB::GetDeviceHandle() {
  std::shared_lock lock(state_mutex_);
  return file_ ? file_->handle() : kInvalidDeviceHandle;
}

uint16_t CDkUWinUSB::GetVendorId() { return vendor_id_; }
uint16_t CDkUWinUSB::GetProductId() { return product_id_; }

const char* CDkUWinUSB::GetFriendlyName() {
  std::shared_lock lock(state_mutex_);
  return friendly_name_.c_str();
}

}  // namespace transport
