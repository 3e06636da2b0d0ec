// A device path opened for I/O, as a device manager hands it out: holds the
// device's claim (or its share of a shared open) and its handle number until
// destroyed.
//
// A file is either the device file itself or a pipe file
// ("<device path>\PIPE_0xNN"): the file of one pipe of the device, which
// reads and writes move data on (file_io.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/usb/usb_host.h"
#include "platform/usb/win_types.h"

namespace platform::usb {

class DeviceFile {
 public:
  DeviceFile(std::unique_ptr<UsbDeviceHandle> device, DeviceHandle handle, std::string path,
             std::optional<uint8_t> pipe = std::nullopt, Clock& clock = SystemClock())
      : device_(std::move(device)),
        handle_(handle),
        path_(std::move(path)),
        pipe_(pipe),
        clock_(clock) {}
  DeviceHandle handle() const { return handle_; }
  const std::string& path() const { return path_; }
  UsbDeviceHandle& device() const { return *device_; }
  // The endpoint address of a pipe file; nullopt for the device file.
  std::optional<uint8_t> pipe() const { return pipe_; }
  // The host's clock, which waits on the file's I/O run on.
  Clock& clock() const { return clock_; }

 private:
  std::unique_ptr<UsbDeviceHandle> device_;
  DeviceHandle handle_;
  std::string path_;
  std::optional<uint8_t> pipe_;
  Clock& clock_;
};

}  // namespace platform::usb
