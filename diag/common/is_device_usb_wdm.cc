#include "diag/common/is_device_usb_wdm.h"

#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "diag/common/trace_log.h"
#include "platform/usb/device_path_ids.h"
#include "platform/usb/file_io.h"
#include "platform/usb/setup_api.h"

namespace diag {
namespace {

using platform::usb::DeviceInfoSet;
using platform::usb::DeviceManager;
using platform::usb::Guid;

constexpr int kWdmUsbCategory = 1;
constexpr const char* kWdmSource = "Source\\Common\\ISDeviceUSB_WDM";

#define TRACE_WDM(...) TrackError(kWdmUsbCategory, __LINE__, kWdmSource, __VA_ARGS__)

}  // namespace

ISDeviceUSB_WDM::ISDeviceUSB_WDM(std::shared_ptr<DeviceManager> manager)
    : manager_(std::move(manager)), clock_(manager_->host().clock()) {
  SetInterfaceVersion("V0.0.1.B");
  RegisterTrackCategory(kWdmUsbCategory, "USB");
}

ISDeviceUSB_WDM::~ISDeviceUSB_WDM() {
  ISDeviceUSB_WDM::Shutdown();
  // A capture worker still running uses this transport's lock and device:
  // it must end before they go, not later in the base's destructor.
  CaptureThread().JoinCurrent();
}

std::string ISDeviceUSB_WDM::PipeFileName(std::string_view path, int pipe) {
  return FormatText("%.*s\\PIPE_0x%02x", static_cast<int>(path.size()), path.data(),
                    static_cast<unsigned>(pipe));
}

ISDeviceUSB_WDM::PipeFile ISDeviceUSB_WDM::InPipe() const {
  std::lock_guard lock(pipes_mutex_);
  return in_pipe_;
}

ISDeviceUSB_WDM::PipeFile ISDeviceUSB_WDM::OutPipe() const {
  std::lock_guard lock(pipes_mutex_);
  return out_pipe_;
}

bool ISDeviceUSB_WDM::IsOpen() {
  std::lock_guard lock(pipes_mutex_);
  return in_pipe_ != nullptr && out_pipe_ != nullptr;
}

int ISDeviceUSB_WDM::OpenDevice(std::string_view path, int in_pipe, int out_pipe) {
  TRACE_WDM("OpenDevice\n");
  PipeFile in = manager_->OpenDeviceFile(PipeFileName(path, in_pipe));
  if (in == nullptr) {
    TRACE_WDM("IET_CANNOT_OPEN_DEVICE\n");
    return kISErrPipeOpen;
  }
  PipeFile out = manager_->OpenDeviceFile(PipeFileName(path, out_pipe));
  if (out == nullptr) {
    TRACE_WDM("IET_CANNOT_OPEN_DEVICE\n");
    return kISErrPipeOpen;
  }
  std::lock_guard lock(pipes_mutex_);
  in_pipe_ = std::move(in);
  out_pipe_ = std::move(out);
  return kISOk;
}

IISUniversalControl* ISDeviceUSB_WDM::Open() {
  if (device_index_ < 0) return nullptr;
  std::string path;
  if (GetUsbDevicePath(device_index_, &path, interface_guid_, *manager_) != kISOk) {
    opened_ = false;
    return nullptr;
  }
  device_path_ = path;
  if (OpenDevice(device_path_, in_pipe_number_, out_pipe_number_) != kISOk) {
    opened_ = false;
    Close();
    return nullptr;
  }
  opened_ = true;
  if (Init(1)) {
    set_opened(this);
    return this;
  }
  // A device that cannot be set up is left closed, not half open.
  Close();
  return nullptr;
}

bool ISDeviceUSB_WDM::Close() {
  std::lock_guard lock(transfer_lock_);
  PipeFile in;
  PipeFile out;
  {
    std::lock_guard pipes(pipes_mutex_);
    in = std::move(in_pipe_);
    out = std::move(out_pipe_);
  }
  // As closing the handles would, end what is outstanding on them; a
  // transfer still holding its file lets it go when it returns.
  if (in != nullptr) platform::usb::CancelIo(*in);
  if (out != nullptr) platform::usb::CancelIo(*out);
  opened_ = false;
  set_opened(nullptr);
  return true;
}

void ISDeviceUSB_WDM::Shutdown() {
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

int ISDeviceUSB_WDM::BulkWrite(const unsigned char* data, int length) {
  const PipeFile out = opened_ ? OutPipe() : nullptr;
  if (out == nullptr) return kISErrUsbWrite;
  if (length < 0 || (length > 0 && data == nullptr)) {
    TRACE_WDM("IET_CANNOT_WRITE_USB\n");
    return kISErrUsbWrite;
  }
  // The transfer takes a writable buffer; the caller's bytes stay untouched.
  std::vector<uint8_t> bytes(data, data + length);
  // The write time-out is the device's to take the data in: the transfer
  // carries it and ends by itself when it runs out.
  std::unique_ptr<platform::usb::AsyncTransfer> write =
      platform::usb::BeginWrite(*out, bytes, write_timeout_ms_);
  if (write == nullptr) {
    platform::usb::CancelIo(*out);
    TRACE_WDM("IET_CANNOT_WRITE_USB\n");
    return kISErrUsbWrite;
  }
  const platform::usb::TransferResult result = write->Finish();
  if (result.status == platform::usb::TransferStatus::kTimeout) {
    platform::usb::CancelIo(*out);
    TRACE_WDM("IET_WRITE_USB_TIMEOUT\n");
    return kISErrPipeWriteTimeout;
  }
  if (!result.ok() || result.transferred < static_cast<size_t>(length)) {
    platform::usb::CancelIo(*out);
    TRACE_WDM("IET_CANNOT_WRITE_USB\n");
    return kISErrUsbWrite;
  }
  return kISOk;
}

int ISDeviceUSB_WDM::FailRead(const PipeFile& in) {
  platform::usb::CancelIo(*in);
  uint32_t returned = 0;
  platform::usb::DeviceIoControl(*in, platform::usb::kIoctlResetPipe, {}, {}, &returned);
  TRACE_WDM("IET_READ_USB_TIMEOUT\n");
  return kISErrPipeReadTimeout;
}

int ISDeviceUSB_WDM::ReadPipe(unsigned char* buffer, int length) {
  return ReadPipeWithin(buffer, length, read_timeout_ms_);
}

int ISDeviceUSB_WDM::ReadPipeWithin(unsigned char* buffer, int length, uint32_t timeout_ms) {
  const PipeFile in = opened_ ? InPipe() : nullptr;
  if (in == nullptr) {
    TRACE_WDM("IET_CANNOT_READ_USB\n");
    return kISErrUsbRead;
  }
  // Nowhere to read into: refused before anything reaches the pipe.
  if (length < 0 || (length > 0 && buffer == nullptr)) return kISErrPipeReadTimeout;
  if (length == 0) return kISOk;
  // The read carries its time-out to the device and ends by itself when the
  // device is silent that long; a starter's own timed wait would also count
  // the time a busy machine takes to run the transfer's thread, and fail a
  // sound device whose answer was waiting all along.
  std::unique_ptr<platform::usb::AsyncTransfer> read = platform::usb::BeginRead(
      *in, std::span<uint8_t>(buffer, static_cast<size_t>(length)), timeout_ms);
  if (read == nullptr) return FailRead(in);
  const platform::usb::TransferResult result = read->Finish();
  if (!result.ok() || result.transferred < static_cast<size_t>(length)) return FailRead(in);
  return kISOk;
}

int ISDeviceUSB_WDM::BulkRead(unsigned char* buffer, int length) {
  if (read_granule_ <= 0 || read_granule_ >= length) return ReadPipe(buffer, length);
  // One granule more than the whole granules the length covers, even when
  // it is a multiple already.
  const int64_t read_length = int64_t{length} - length % read_granule_ + read_granule_;
  // Refused (or, when closed, reported closed) before any frame-buffer work.
  if (read_length > INT_MAX || buffer == nullptr) return ReadPipe(nullptr, -1);
  ReserveFrameBuffer(static_cast<size_t>(read_length));
  const int result = ReadPipe(FrameBuffer(), static_cast<int>(read_length));
  // After a failed read the frame buffer holds nothing worth handing on.
  if (result == kISOk) std::memcpy(buffer, FrameBuffer(), static_cast<size_t>(length));
  return result;
}

// ---- enumeration ----

int GetUsbDevicePath(int index, std::string* path, const Guid& interface_class,
                     const DeviceManager& manager) {
  if (index < 0) return kISErrNegativeIndex;
  std::optional<DeviceInfoSet> set;
  try {
    set.emplace(manager, interface_class);
  } catch (const std::bad_alloc&) {
    TRACE_WDM("IET_CANNOT_FIND_DEVICE\n");
    return kISErrDeviceList;
  }
  if (!set->EnumDeviceInterface(index)) {
    TRACE_WDM("IET_INVALID_DEVICE_INDEX\n");
    return kISErrNegativeIndex;
  }
  std::string detail;
  if (path == nullptr || !set->GetDeviceInterfaceDetail(index, &detail)) {
    TRACE_WDM("IET_CANNOT_GET_DEVICE_INFO\n");
    return kISErrInterfaceDetails;
  }
  if (detail.size() > ISDeviceUSB_WDM::kMaxDevicePath)
    detail.resize(ISDeviceUSB_WDM::kMaxDevicePath);
  *path = std::move(detail);
  return kISOk;
}

int UsbIdsFromPath(std::string_view path, int* vendor_id, int* product_id) {
  const int pid = platform::usb::ParseIdAfterMarker(path, platform::usb::kProductMarker);
  const int vid = platform::usb::ParseIdAfterMarker(path, platform::usb::kVendorMarker);
  if (vendor_id != nullptr) *vendor_id = vid;
  if (product_id != nullptr) *product_id = pid;
  return pid != 0 ? kISOk : -1;
}

namespace {

struct WdmEnumeration {
  std::mutex mutex;
  std::optional<Guid> interface_class;
  std::shared_ptr<DeviceManager> manager;
  std::optional<DeviceInfoSet> set;
  std::string path;
};

WdmEnumeration& WdmDevices() {
  static WdmEnumeration enumeration;
  return enumeration;
}

}  // namespace

int OpenWdmEnumerator(const Guid& interface_class, std::shared_ptr<DeviceManager> manager) {
  WdmEnumeration& e = WdmDevices();
  std::lock_guard lock(e.mutex);
  e.set.reset();
  e.interface_class.reset();
  if (manager == nullptr) return kISErrDeviceList;
  try {
    e.set.emplace(*manager, interface_class);
  } catch (const std::bad_alloc&) {
    return kISErrDeviceList;
  }
  e.manager = std::move(manager);
  e.interface_class = interface_class;
  return kISOk;
}

void CloseWdmEnumerator() {
  WdmEnumeration& e = WdmDevices();
  std::lock_guard lock(e.mutex);
  e.set.reset();
  e.interface_class.reset();
  e.manager.reset();
  e.path.clear();
}

int GetUsbDeviceIds(int index, int* vendor_id, int* product_id, std::string* path) {
  WdmEnumeration& e = WdmDevices();
  std::lock_guard lock(e.mutex);
  if (!e.interface_class || !e.set || product_id == nullptr) return -1;
  if (!e.set->EnumDeviceInterface(index)) return kISErrNoMoreItems;
  int vid = 0;
  int pid = 0;
  if (GetUsbDevicePath(index, &e.path, *e.interface_class, *e.manager) == kISOk) {
    UsbIdsFromPath(e.path, &vid, &pid);
    if (path != nullptr) *path = e.path;
  }
  if (vendor_id != nullptr) *vendor_id = vid;
  *product_id = pid;
  return pid != 0 ? kISOk : -1;
}

}  // namespace diag
