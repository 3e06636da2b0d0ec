// CVelmoraHidControl: one HID link to a network scanner: finds a device by
// vendor and product id, opens it by path, and writes and reads single
// reports. The command link (velmora_hid_sensor.h) derives from it.
//
// The HID stack comes from platform/hid: the process's host (hidapi on
// hardware, the simulated bus when KIT_USB_HOST says so) unless a test
// passes its own. Each link holds the host, so the host lives as long as
// the last link that uses it.
//
// FindHidDevice is the one place that enumerates the scanners: it counts
// them, checks whether a path is still present, or opens one into a link.
//
// Report status bytes: 0 success, 0x8A short transfer, 0x8E no device (no
// handle, or the device has left).
//
// Thread-safety: one thread drives a link at a time (the command link's
// worker once it runs); FindHidDevice in count and path modes runs anywhere.
// Close may come from several threads at once (an abort and a failing
// capture): the first closes, the others return at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/hid/hid_host.h"

namespace transport::hid {

inline constexpr uint8_t kReportOk = 0x00;
inline constexpr uint8_t kReportShort = 0x8A;
inline constexpr uint8_t kReportNoDevice = 0x8E;
inline constexpr int kDevicePathBytes = 256;

class CVelmoraHidControl {
 public:
  explicit CVelmoraHidControl(std::shared_ptr<platform::hid::HidHost> host = nullptr);
  CVelmoraHidControl(const CVelmoraHidControl&) = delete;
  CVelmoraHidControl& operator=(const CVelmoraHidControl&) = delete;
  // Drops the device without OnClosing: a derived link has already stopped
  // whatever it ran on it.
  virtual ~CVelmoraHidControl();

  // 1 when the device at position `index` among those with the ids opened.
  [[nodiscard]] virtual int Open(int index, uint16_t vendor_id, uint16_t product_id);
  virtual void OnOpened() {}
  virtual void OnClosing() {}
  // Closes once: a Close that finds another one under way leaves the work
  // to it and returns.
  void Close();

  // Reads one input report. With buffer[0] == 0 the report lands from
  // buffer[1] on (at most length - 1 bytes); otherwise from buffer[0] on.
  // 0 when the read filled its room, 0x8A when fewer came (count 0 on an
  // error or timeout), 0x8E without a device.
  [[nodiscard]] uint8_t ReadReport(uint8_t* buffer, int length, int* count, uint32_t timeout_ms);
  // 0 when all `length` bytes went out, 0x8A otherwise, 0x8E without device.
  [[nodiscard]] uint8_t WriteReport(const uint8_t* data, int length, int* count);
  // Reads asked of the device since the link was built: lets a check tell
  // a waiting link from one that spins on failing reads.
  uint64_t read_count() const { return read_count_.load(); }

  [[nodiscard]] bool IsOpen() const { return found_.load() && !open_failed_.load(); }
  // Whether the open device has left: a report went out or in to a device
  // that was no longer there. It stays so until the next Open or Close.
  [[nodiscard]] bool device_gone() const { return gone_.load(); }
  // Whether the open device is still there: it has not been found gone and
  // its path is still among the host's devices (asked of the host, so a
  // caller that talks to the device some other way learns of a pull-out).
  [[nodiscard]] bool DeviceStillPresent();
  int device_index() const { return device_index_.load(); }
  const std::string& device_path() const { return device_path_; }
  uint16_t vendor_id() const { return vendor_id_; }
  uint16_t product_id() const { return product_id_; }
  platform::hid::HidHost& host() { return *host_; }

 private:
  friend int FindHidDevice(platform::hid::HidHost& host, uint16_t vendor_id, uint16_t product_id,
                           const char* path, int index, CVelmoraHidControl* link, char* out_path,
                           int out_length);
  void DropDevice();
  // Notes that the device has left; the report status that says so.
  uint8_t Gone();

  std::shared_ptr<platform::hid::HidHost> host_;
  std::atomic<int> device_index_{-1};
  uint16_t product_id_ = 0;
  uint16_t vendor_id_ = 0;
  std::atomic<bool> found_{false};
  std::atomic<bool> open_failed_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> gone_{false};
  std::atomic<uint64_t> read_count_{0};
  std::string device_path_;
  std::unique_ptr<platform::hid::HidDeviceHandle> device_;
};

// Enumerates the present HID devices with the ids, in the host's order:
//   open mode  (link given): opens device `index` into the link; 1 opened.
//   path mode  (path, no link): 1 when a present device has exactly `path`.
//   count mode (neither): the number of such devices.
// The found device's path is copied (cut, terminated) to `out_path` when
// given in open and path modes.
[[nodiscard]] int FindHidDevice(platform::hid::HidHost& host, uint16_t vendor_id,
                                uint16_t product_id, const char* path, int index,
                                CVelmoraHidControl* link, char* out_path, int out_length);
// The process host's count and path modes.
[[nodiscard]] int CountHidDevices(uint16_t vendor_id, uint16_t product_id);
[[nodiscard]] int FindHidDeviceByPath(uint16_t vendor_id, uint16_t product_id, const char* path);

}  // namespace transport::hid
