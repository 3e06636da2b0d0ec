/*
 * Finds devices in the EZ-USB interface class, opens them and exchanges requests with them through
 * driver control calls. Listing fills a process-wide path table; opening a path puts the device
 * file in a second table, keyed by the handle that the request functions then need. A write is a
 * single vendor request, while a read sends a vendor request and then fetches the answer with a
 * bulk read. Each table's lock covers one table operation and is not held during a request's
 * driver call.
 */
#include "transport/ezusb/ezusb_device_access.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/no_destructor.h"
#include "platform/usb/file_io.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/setup_api.h"

namespace transport::ezusb {
namespace {

using platform::usb::DeviceFile;

// The driver's path table: one per process, as the driver has one list of
// its devices.
class PathTable {
 public:
  // Swaps in the whole list under one lock, so a reader sees either the old listing or the new
  // one, not a mixture.
  void Replace(std::vector<std::string> paths) {
    std::lock_guard hold(mutex_);
    paths_ = std::move(paths);
  }
  // Entry 0 only; the entries after it keep what the last listing wrote.
  void SetFirst(std::string path) {
    std::lock_guard hold(mutex_);
    if (paths_.empty()) {
      paths_.push_back(std::move(path));
    } else {
      paths_[0] = std::move(path);
    }
  }
  int Count() {
    std::lock_guard hold(mutex_);
    return static_cast<int>(paths_.size());
  }
  // Checks the range again under its own lock, because another thread may have replaced the table
  // with a shorter one since the caller asked for Count. An index outside the table gives an empty
  // string.
  std::string At(int index) {
    std::lock_guard hold(mutex_);
    if (index < 0 || index >= static_cast<int>(paths_.size())) return {};
    return paths_[static_cast<size_t>(index)];
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

PathTable& Paths() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static platform::NoDestructor<PathTable> table;
  return *table;
}

// Open device files by handle. Shared so that a request running on one
// thread keeps its file alive while another thread closes the handle.
class HandleTable {
 public:
  DeviceHandle Add(std::unique_ptr<DeviceFile> file) {
    // The handle must be read before the move below, which leaves file null. The caller must pass
    // a non-null file.
    const DeviceHandle handle = file->handle();
    std::lock_guard hold(mutex_);
    files_[handle] = std::shared_ptr<DeviceFile>(std::move(file));
    return handle;
  }
  std::shared_ptr<DeviceFile> Find(DeviceHandle handle) {
    std::lock_guard hold(mutex_);
    auto it = files_.find(handle);
    return it == files_.end() ? nullptr : it->second;
  }
  // Drops just the table's reference. An unknown or already closed handle erases nothing and gives
  // false.
  bool Remove(DeviceHandle handle) {
    std::lock_guard hold(mutex_);
    return files_.erase(handle) == 1;
  }

 private:
  std::mutex mutex_;
  std::map<DeviceHandle, std::shared_ptr<DeviceFile>> files_;
};

HandleTable& Handles() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static platform::NoDestructor<HandleTable> table;
  return *table;
}

// Stores the low byte first: 0x1234 becomes 0x34, 0x12. Needs two writable bytes at the pointer.
void PutLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

VendorRequestRecord BuildVendorRequest(uint8_t request, uint16_t value, uint16_t index,
                                       uint16_t length, uint8_t direction) {
  // The braces zero the record, and bytes 1 and 9 stay zero. Writing value 0x80 to register 0x10
  // gives F2 00 80 00 10 00 00 00 00 00.
  VendorRequestRecord record{};
  record[0] = request;
  PutLe16(&record[2], value);
  PutLe16(&record[4], index);
  PutLe16(&record[6], length);
  record[8] = direction;
  return record;
}

bool ListEzusbDevices() {
  const platform::usb::DeviceInfoSet set(*platform::usb::ProcessDeviceManager(),
                                         platform::usb::kGuidEzUsb);
  std::vector<std::string> paths;
  // The limit counts kept paths, not members, so a skipped member takes no slot. If member 1 of
  // three is too long, table entry 1 holds member 2.
  for (int member = 0; static_cast<int>(paths.size()) < kPathTableEntries; ++member) {
    std::string path;
    // The first member that cannot be enumerated or described ends the listing.
    if (!set.EnumDeviceInterface(member) || !set.GetDeviceInterfaceDetail(member, &path)) break;
    if (path.size() > kMaxPathLength) continue;  // would not fit an entry of the table
    paths.push_back(std::move(path));
  }
  // Must be worked out before the move empties paths. An empty result still replaces the table, so
  // old paths do not linger.
  const bool listed = !paths.empty();
  Paths().Replace(std::move(paths));
  return listed;
}

int ListedEzusbDeviceCount() { return Paths().Count(); }

std::string ListedEzusbPath(int index) { return Paths().At(index); }

DeviceHandle OpenEzusbDevice(int index) {
  // Lists afresh on each call, so the index refers to a new listing and not to one the caller saw
  // earlier.
  if (!ListEzusbDevices()) return kInvalidDeviceHandle;
  if (index < 0 || index >= ListedEzusbDeviceCount()) return kInvalidDeviceHandle;
  return OpenEzusbPath(ListedEzusbPath(index));
}

DeviceHandle OpenFirstEzusbDevice() {
  const platform::usb::DeviceInfoSet set(*platform::usb::ProcessDeviceManager(),
                                         platform::usb::kGuidEzUsb);
  std::string path;
  if (!set.EnumDeviceInterface(0) || !set.GetDeviceInterfaceDetail(0, &path)) {
    return kInvalidDeviceHandle;
  }
  // An overlong first path is a failure here, whereas OpenEzusbDevice(0) would skip it and take
  // the next member that fits.
  if (path.size() > kMaxPathLength) return kInvalidDeviceHandle;
  Paths().SetFirst(path);
  return OpenEzusbPath(path);
}

// A successful open hands the file to the handle table, so the caller must end with
// CloseEzusbDevice. A failed open adds nothing.
DeviceHandle OpenEzusbPath(const std::string& path) {
  std::unique_ptr<DeviceFile> file = platform::usb::ProcessDeviceManager()->OpenDeviceFile(path);
  if (!file) return kInvalidDeviceHandle;
  return Handles().Add(std::move(file));
}

bool CloseEzusbDevice(DeviceHandle handle) { return Handles().Remove(handle); }

bool EzusbVendorRequest(DeviceHandle handle, const VendorRequestRecord& record) {
  // This local reference keeps the file open until the call returns, even if the handle is closed
  // meanwhile.
  const std::shared_ptr<DeviceFile> file = Handles().Find(handle);
  if (!file) return false;
  std::array<uint8_t, kDriverBufferSize> buffer{};
  // The 10 record bytes are followed by 58 zero bytes to make up the driver's 68. The driver's
  // output goes over the first 10 bytes of this local copy, so the caller's record is untouched.
  std::copy(record.begin(), record.end(), buffer.begin());
  uint32_t returned = 0;
  return platform::usb::DeviceIoControl(*file, platform::usb::kIoctlEzusbVendorRequest, buffer,
                                        std::span<uint8_t>(buffer.data(), record.size()),
                                        &returned);
}

// The input block only selects the pipe; the data goes straight into the caller's buffer. After a
// false result that buffer may already be partly overwritten.
bool EzusbBulkReadPipe0(DeviceHandle handle, std::span<uint8_t> buffer) {
  const std::shared_ptr<DeviceFile> file = Handles().Find(handle);
  if (!file) return false;
  const std::array<uint8_t, kDriverBufferSize> pipe{};  // pipe number 0
  uint32_t returned = 0;
  return platform::usb::DeviceIoControl(*file, platform::usb::kIoctlEzusbBulkRead, pipe, buffer,
                                        &returned) &&
         returned == buffer.size();
}

bool EzusbSetCapture(DeviceHandle handle, uint16_t value) {
  return EzusbVendorRequest(handle,
                            BuildVendorRequest(kRequestCapture, value, 0, 0, kDirectionOut));
}

// The register number travels in the index field and its new value in the value field, the reverse
// of this function's parameter order.
bool EzusbWriteRegister(DeviceHandle handle, uint8_t reg, uint8_t value) {
  return EzusbVendorRequest(
      handle, BuildVendorRequest(kRequestWriteRegister, value, reg, 0, kDirectionOut));
}

// Splits the 32-bit offset over two fields: 0x00012345 sends value 0x2345 and index 0x0001.
bool EzusbSetReadOffset(DeviceHandle handle, uint32_t value) {
  return EzusbVendorRequest(
      handle, BuildVendorRequest(kRequestReadOffset, static_cast<uint16_t>(value & 0xFFFF),
                                 static_cast<uint16_t>(value >> 16), 0, kDirectionOut));
}

bool EzusbReadData(DeviceHandle handle, std::span<uint8_t> buffer) {
  // The byte count is sent in the 16-bit value field, with the length field left 0. Without this
  // check a buffer of 0x10000 bytes would be requested as 0.
  if (buffer.size() > 0xFFFF) return false;
  // A refused request queues nothing: reading then would only wait for the
  // driver's timeout to fail the same way.
  return EzusbVendorRequest(
             handle, BuildVendorRequest(kRequestReadData, static_cast<uint16_t>(buffer.size()), 0,
                                        0, kDirectionIn)) &&
         EzusbBulkReadPipe0(handle, buffer);
}

// The request and the bulk read are separate driver calls with no lock across them, so another
// request on this handle must not come between them. The size is fixed by the span type and is not
// sent.
bool EzusbReadDeviceInfo(DeviceHandle handle, std::span<uint8_t, kDeviceInfoSize> buffer) {
  return EzusbVendorRequest(handle,
                            BuildVendorRequest(kRequestDeviceInfo, 0, 0, 0, kDirectionIn)) &&
         EzusbBulkReadPipe0(handle, buffer);
}

// Follows the same request-then-read order; if the request fails, the bulk read is skipped and the
// buffer is left as it was.
bool EzusbReadIdBlock(DeviceHandle handle, std::span<uint8_t, kIdBlockSize> buffer) {
  return EzusbVendorRequest(handle, BuildVendorRequest(kRequestIdBlock, 0, 0, 0, kDirectionIn)) &&
         EzusbBulkReadPipe0(handle, buffer);
}

}  // namespace transport::ezusb
