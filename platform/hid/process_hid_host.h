// Which HID host this process uses: the one that goes with its USB host, so
// the one setting of process_usb_host.h (KIT_USB_HOST) chooses both.
//
//   USB host libusb (unset, "libusb")  HidapiHost, real HID devices
//   USB host "simulated"               SimulatedHidHost on ProcessSimulatedBus()
//
// A test that swaps the process's USB host with ScopedProcessUsbHost gets
// the HID host of its bus here too.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <memory>

#include "platform/hid/hid_host.h"

namespace platform::hid {

// The same host for every call while the process's USB host stays the same.
std::shared_ptr<HidHost> ProcessHidHost();

}  // namespace platform::hid
