/*
 * Opens one HID device through a host and moves reports to and from it. Open hands the link to
 * FindHidDevice, which stores the handle and path in it and calls OnOpened; Close calls OnClosing
 * before it releases the handle. A read or write that finds the device missing sets gone_, which
 * DeviceStillPresent checks before it enumerates again. The free functions at the end search or
 * count devices without a link, using the process-wide host.
 */
#include "transport/hid/velmora_hid_control.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/hid/process_hid_host.h"

namespace transport::hid {
namespace {

// Cuts the path to fit and ends it with a zero: room for 10 bytes keeps 9 characters. Without room
// nothing is written.
void CopyPath(const std::string& path, char* out, int out_length) {
  if (out == nullptr || out_length <= 0) return;
  const size_t n = std::min(path.size(), static_cast<size_t>(out_length - 1));
  std::memcpy(out, path.data(), n);
  out[n] = '\0';
}

}  // namespace

CVelmoraHidControl::CVelmoraHidControl(std::shared_ptr<platform::hid::HidHost> host)
    : host_(host ? std::move(host) : platform::hid::ProcessHidHost()) {}

// Releases the handle without calling OnClosing, so whatever that hook stops has to be stopped
// earlier, through Close.
CVelmoraHidControl::~CVelmoraHidControl() { DropDevice(); }

void CVelmoraHidControl::DropDevice() {
  found_ = false;
  open_failed_ = false;
  device_.reset();
}

// Returns 1 when the device at this index is open, else 0. A negative index only closes the link
// and stores the ids.
int CVelmoraHidControl::Open(int index, uint16_t vendor_id, uint16_t product_id) {
  // Comes before the resets below so that OnClosing still runs with the old handle in place.
  if (index < 0 || IsOpen()) Close();
  device_index_ = -1;
  found_ = false;
  open_failed_ = false;
  device_path_.clear();
  device_.reset();
  product_id_ = product_id;
  vendor_id_ = vendor_id;
  if (index < 0) return 0;
  gone_ = false;
  // In open mode the link itself records the outcome, read back just below.
  (void)FindHidDevice(*host_, vendor_id, product_id, nullptr, index, this, nullptr, 0);
  if (!IsOpen()) return 0;
  device_index_ = index;
  return 1;
}

bool CVelmoraHidControl::DeviceStillPresent() {
  if (gone_.load() || !IsOpen()) return false;
  // The link keeps its path cut to the room it has; compared the same way.
  for (const platform::hid::HidDeviceInfo& device : host_->Enumerate({vendor_id_, product_id_})) {
    if (device.path.substr(0, kDevicePathBytes - 1) == device_path_) return true;
  }
  return false;
}

// Records the loss and supplies the status to return. The handle is kept; Close or the next Open
// releases it.
uint8_t CVelmoraHidControl::Gone() {
  gone_ = true;
  return kReportNoDevice;
}

void CVelmoraHidControl::Close() {
  // Two closers would join the same worker and reset the same handle.
  if (closing_.exchange(true)) return;
  gone_ = false;
  // found_ is also set when the host could not open the device, so OnClosing may run without an
  // OnOpened before it.
  if (found_.load()) {
    OnClosing();
    found_ = false;
    open_failed_ = true;
    device_.reset();
    device_index_ = -1;
  }
  closing_ = false;
}

// Returns kReportOk only when the read fills the room exactly. With length 65 and a zero first
// byte the room is 64: a 64-byte report is OK, while 20 bytes give kReportShort with count 20. A
// failed read also gives kReportShort, but with count 0.
uint8_t CVelmoraHidControl::ReadReport(uint8_t* buffer, int length, int* count,
                                       uint32_t timeout_ms) {
  if (count != nullptr) *count = 0;
  if (!device_) return kReportNoDevice;
  if (buffer == nullptr || length <= 0) return kReportShort;
  // A zero first byte asks for the report behind it: the room is one byte
  // shorter, and the read must not run past the caller's `length`.
  const size_t offset = buffer[0] == 0 ? 1 : 0;
  if (static_cast<size_t>(length) <= offset) return kReportShort;
  std::span<uint8_t> room(buffer + offset, static_cast<size_t>(length) - offset);
  ++read_count_;
  const platform::hid::HidResult r = device_->Read(room, timeout_ms);
  if (r.status == platform::hid::HidStatus::kNoDevice) return Gone();
  if (!r.ok()) return kReportShort;
  if (count != nullptr) *count = static_cast<int>(r.length);
  return r.length == room.size() ? kReportOk : kReportShort;
}

uint8_t CVelmoraHidControl::WriteReport(const uint8_t* data, int length, int* count) {
  if (count != nullptr) *count = 0;
  if (!device_) return kReportNoDevice;
  if (data == nullptr || length <= 0) return kReportShort;
  const platform::hid::HidResult r =
      device_->Write(std::span<const uint8_t>(data, static_cast<size_t>(length)));
  if (r.status == platform::hid::HidStatus::kNoDevice) return Gone();
  if (!r.ok()) return kReportShort;
  if (count != nullptr) *count = static_cast<int>(r.length);
  // A host that reports more bytes than were passed still counts as success, unlike the exact
  // match in ReadReport.
  return r.length >= static_cast<size_t>(length) ? kReportOk : kReportShort;
}

// Works in one of three modes. With a link it opens the device at index and ignores path; with
// only a path it returns 1 if that exact path is listed, else 0; with neither it returns the
// number of devices.
int FindHidDevice(platform::hid::HidHost& host, uint16_t vendor_id, uint16_t product_id,
                  const char* path, int index, CVelmoraHidControl* link, char* out_path,
                  int out_length) {
  const std::vector<platform::hid::HidDeviceInfo> devices = host.Enumerate({vendor_id, product_id});
  if (link != nullptr) {
    if (index < 0 || static_cast<size_t>(index) >= devices.size()) return 0;
    const platform::hid::HidDeviceInfo& device = devices[static_cast<size_t>(index)];
    link->found_ = true;
    link->device_ = host.Open(device.path);
    // The path is handed out even when the open has failed.
    CopyPath(device.path, out_path, out_length);
    if (!link->device_) {
      link->open_failed_ = true;
      return 0;
    }
    link->open_failed_ = false;
    link->device_path_ = device.path.substr(0, kDevicePathBytes - 1);
    // Called last, so the hook finds the handle, path and flags already set.
    link->OnOpened();
    return 1;
  }
  if (path != nullptr) {
    for (const platform::hid::HidDeviceInfo& device : devices) {
      if (device.path != path) continue;
      CopyPath(device.path, out_path, out_length);
      return 1;
    }
    return 0;
  }
  return static_cast<int>(devices.size());
}

int CountHidDevices(uint16_t vendor_id, uint16_t product_id) {
  return FindHidDevice(*platform::hid::ProcessHidHost(), vendor_id, product_id, nullptr, 0, nullptr,
                       nullptr, 0);
}

int FindHidDeviceByPath(uint16_t vendor_id, uint16_t product_id, const char* path) {
  // A null path passed on would select the counting mode and return a number of devices instead of
  // a match.
  if (path == nullptr) return 0;
  return FindHidDevice(*platform::hid::ProcessHidHost(), vendor_id, product_id, path, 0, nullptr,
                       nullptr, 0);
}

}  // namespace transport::hid
