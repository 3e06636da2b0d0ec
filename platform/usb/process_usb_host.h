// Which USB host this process uses, chosen once in the platform layer.
//
// Setting: the environment variable KIT_USB_HOST, read on first use.
//   unset or "libusb"  real devices through libusb-1.0 (LibusbHost)
//   "simulated"        an empty simulated bus (SimulatedBus) on the system
//                      clock; a demo plugs its virtual scanners into
//                      ProcessSimulatedBus() before it opens the kit.
// Any other value falls back to libusb, with one line on the debugger output.
//
// Tests replace the host in code with ScopedProcessUsbHost. Objects that
// already hold the previous DeviceManager keep using it until they go.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"

namespace platform::usb {

inline constexpr const char* kUsbHostSetting = "KIT_USB_HOST";

// The host a value of the setting selects (unset is an empty value).
std::shared_ptr<UsbHost> UsbHostForSetting(std::string_view value);

// The device manager over the process's host.
std::shared_ptr<DeviceManager> ProcessDeviceManager();
// The process's simulated bus; null when the process runs on libusb.
std::shared_ptr<SimulatedBus> ProcessSimulatedBus();
// Replaces the process's host; returns the previous device manager.
std::shared_ptr<DeviceManager> SetProcessUsbHost(std::shared_ptr<UsbHost> host);

class ScopedProcessUsbHost {
 public:
  explicit ScopedProcessUsbHost(std::shared_ptr<UsbHost> host);
  ~ScopedProcessUsbHost();
  ScopedProcessUsbHost(const ScopedProcessUsbHost&) = delete;
  ScopedProcessUsbHost& operator=(const ScopedProcessUsbHost&) = delete;

 private:
  std::shared_ptr<DeviceManager> previous_;
};

}  // namespace platform::usb
