// The USB transport of the second scanner family: the family's driver
// shows each bulk pipe of a device as a file under the device-interface
// path ("<path>\PIPE_0xNN"). The transport finds the path by interface class
// and index, opens one IN and one OUT pipe file, and moves data with
// overlapped reads and writes that carry their time-outs to the device (on
// the host's clock, counted from when the transfer reaches the device, so a
// busy machine that is slow to run a transfer's thread does not use up a
// short time-out) and end when they run out. A failed read also resets the
// IN pipe with the driver's reset request.
//
// It works through the device manager and the pipe-file I/O of
// platform/usb (device_manager.h, file_io.h, setup_api.h) over whichever USB
// host the manager carries (libusb, or the simulated bus in tests).
//
// Results: -97 a read on a closed transport; -98 a write that fails, comes
// short or finds the transport closed; -99 a write that times out; -100
// every failed read of an open transport (time-outs included); -146 a pipe
// file that does not open. Enumeration: -147 no interface detail, -149 a
// negative or absent index, -150 no device-information set, -786 past the
// last interface, -1 no enumeration set up or no product id in the path.
//
// Reads with a granule read whole granules into the frame buffer and
// deliver the first `length` bytes, only after the read succeeded.
//
// Thread-safety: transfers take no lock of their own (the family holds the
// device lock around each transaction); one read and one write may be
// outstanding at once. The transfer lock guards close and shutdown against
// each other; a transfer under way keeps its pipe file alive until it ends,
// and a close cancels it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "diag/common/is_device_control.h"
#include "diag/common/is_mutex.h"
#include "platform/usb/device_file.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/win_types.h"

namespace diag {

class ISDeviceUSB_WDM : public ISDeviceControl {
 public:
  static constexpr uint32_t kDefaultTimeoutMs = 10000;
  static constexpr int kDefaultMaxBulkRead = 65536;
  static constexpr int kShutdownTries = 100;
  static constexpr uint32_t kShutdownTryPauseMs = 100;
  static constexpr size_t kMaxDevicePath = 255;

  explicit ISDeviceUSB_WDM(std::shared_ptr<platform::usb::DeviceManager> manager =
                               platform::usb::ProcessDeviceManager());
  ~ISDeviceUSB_WDM() override;

  IISUniversalControl* Open() override;
  bool Close() override;
  // Gives a close or shutdown under way up to about 10 s, then closes; the
  // device is free afterwards.
  void Shutdown() override;
  bool Acquire(uintptr_t owner) override { return AcquireOwner(owner); }
  bool Release(uintptr_t owner) override { return ReleaseOwner(owner); }
  // Both pipe files open.
  bool IsOpen() override;
  bool IsAcquired() override { return HasOwner(); }
  int BulkWrite(const unsigned char* data, int length) override;
  int BulkRead(unsigned char* buffer, int length) override;

  // Opens the IN and OUT pipe files of `path`: 0 or -146 (then neither is
  // kept).
  int OpenDevice(std::string_view path, int in_pipe, int out_pipe);
  // One overlapped read of exactly `length` bytes from the IN pipe.
  int ReadPipe(unsigned char* buffer, int length);
  // The same, waiting at most `timeout_ms` instead of the read timeout (a
  // drain of what the device queued needs no 10 s to learn it is over).
  int ReadPipeWithin(unsigned char* buffer, int length, uint32_t timeout_ms);

  // "<path>\PIPE_0xNN" with two lower-case hex digits.
  static std::string PipeFileName(std::string_view path, int pipe);

  void SetDeviceIndex(int index) { device_index_ = index; }
  int DeviceIndex() const { return device_index_; }
  void SetPipeNumbers(int in_pipe, int out_pipe) {
    in_pipe_number_ = in_pipe;
    out_pipe_number_ = out_pipe;
  }
  int InPipeNumber() const { return in_pipe_number_; }
  int OutPipeNumber() const { return out_pipe_number_; }
  void SetTimeouts(uint32_t read_ms, uint32_t write_ms) {
    read_timeout_ms_ = read_ms;
    write_timeout_ms_ = write_ms;
  }
  uint32_t ReadTimeout() const { return read_timeout_ms_; }
  uint32_t WriteTimeout() const { return write_timeout_ms_; }
  void SetReadGranule(int granule) { read_granule_ = granule; }
  int ReadGranule() const { return read_granule_; }
  void SetMaxBulkRead(int bytes) { max_bulk_read_ = bytes; }
  int MaxBulkRead() const { return max_bulk_read_; }
  void SetInterfaceGuid(const platform::usb::Guid& guid) { interface_guid_ = guid; }
  const platform::usb::Guid& InterfaceGuid() const { return interface_guid_; }
  // The device path found at the last open.
  const std::string& DevicePath() const { return device_path_; }

 private:
  using PipeFile = std::shared_ptr<platform::usb::DeviceFile>;
  PipeFile InPipe() const;
  PipeFile OutPipe() const;
  int FailRead(const PipeFile& in);

  std::shared_ptr<platform::usb::DeviceManager> manager_;
  platform::Clock& clock_;
  int device_index_ = -1;
  int in_pipe_number_ = 0;
  int out_pipe_number_ = 1;
  uint32_t read_timeout_ms_ = kDefaultTimeoutMs;
  uint32_t write_timeout_ms_ = kDefaultTimeoutMs;
  int read_granule_ = 0;
  int max_bulk_read_ = kDefaultMaxBulkRead;
  platform::usb::Guid interface_guid_ = platform::usb::kGuidWinUsbScanners;
  std::string device_path_;
  CISMutex transfer_lock_;
  mutable std::mutex pipes_mutex_;
  PipeFile in_pipe_;   // guarded by pipes_mutex_
  PipeFile out_pipe_;  // guarded by pipes_mutex_
  std::atomic<bool> opened_{false};
};

// The device path of interface `index` of `interface_class`, cut to 255
// characters: 0, -149 (negative or absent index), -147 (no detail, or no
// output), -150 (no device-information set).
int GetUsbDevicePath(
    int index, std::string* path, const platform::usb::Guid& interface_class,
    const platform::usb::DeviceManager& manager = *platform::usb::ProcessDeviceManager());

// Ids from a device path: the four characters after "#vid_" and "&pid_"
// as hex when at least five follow the marker, else 0. 0 when the product
// id is non-zero, else -1.
int UsbIdsFromPath(std::string_view path, int* vendor_id, int* product_id);

// The process-wide enumeration the second family's enumerator walks (from
// one thread): the interface class and a snapshot of its present devices.
// 0, or -150 when the snapshot cannot be taken.
int OpenWdmEnumerator(
    const platform::usb::Guid& interface_class = platform::usb::kGuidWinUsbScanners,
    std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager());
void CloseWdmEnumerator();
// Ids of interface `index` of the enumeration: 0; -786 past the last
// interface; -1 without an enumeration or a product-id output, or when the
// path has no product id. `path` (optional) receives a copy of the path.
int GetUsbDeviceIds(int index, int* vendor_id, int* product_id, std::string* path = nullptr);

}  // namespace diag
