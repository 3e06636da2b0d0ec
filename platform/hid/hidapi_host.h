// The HID host on real hardware, over hidapi's hidraw back end.
//
// hidapi keeps process-wide state: the library is initialised when the first
// HidapiHost is made and released when the last host and the last handle it
// opened are gone, so hosts may come and go in any order.
//
// Paths are hidapi's ("/dev/hidrawN" on Linux). Reads wait in the kernel, so
// their timeouts run on real time, not on a platform::Clock. hidapi reports
// a departed device as a failed read or write: kIoError, not kNoDevice.
// Without HID devices, or without permission to open /dev/hidraw*, the host
// lists nothing (or lists devices it then cannot open).
//
// Thread-safety: all members may be called from any thread; one thread may
// read a handle while another writes to it.
#pragma once

#include <memory>

#include "platform/hid/hid_host.h"

namespace platform::hid {

class HidapiHost final : public HidHost {
 public:
  HidapiHost();
  ~HidapiHost() override;
  HidapiHost(const HidapiHost&) = delete;
  HidapiHost& operator=(const HidapiHost&) = delete;

  // False when hidapi could not be initialised (the host then lists nothing).
  bool Available() const;

  std::vector<HidDeviceInfo> Enumerate(const HidMatch& match = {}) override;
  std::unique_ptr<HidDeviceHandle> Open(const std::string& path) override;

 private:
  class Library;
  class Handle;
  std::shared_ptr<Library> library_;
};

}  // namespace platform::hid
