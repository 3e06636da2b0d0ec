// The HID host of the simulated USB bus: the HID class driver that finds the
// bus's HID devices (SimulatedHidDevice, or any virtual device bound to the
// HID driver that answers the HID class requests) and carries their reports.
//
// As a system's HID driver does, it binds every HID device it sees: it opens
// (claims) the device on the bus, reads its report descriptor for the usage
// page and usage, and keeps the claim while the device is attached. Opens by
// path share that binding, so several handles may be open on one device,
// and enumeration still reports devices that are open. A device whose
// report descriptor cannot be read is not listed (tried again at the next
// enumeration). Create one host per bus: a second one finds every device
// already claimed.
//
// Paths are the device-interface paths the bus's DeviceManager gives the
// same devices (HID interface class), so hot-plug code can compare the two.
//
// Plug and unplug are the bus's: an unplugged device leaves the list, its
// waiting reads end at once with kNoDevice, and its path no longer opens.
// Timeouts run on the bus's Clock. The bus's fault rules apply to the HID
// traffic (see HidFaults). As a system's HID driver does, the host clears a
// halted input endpoint and reads on; a halt that comes straight back fails
// that read with kIoError (and is cleared again).
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/hid/hid_host.h"
#include "platform/usb/usb_host.h"

namespace platform::hid {

class SimulatedHidHost final : public HidHost {
 public:
  explicit SimulatedHidHost(std::shared_ptr<usb::UsbHost> bus);
  ~SimulatedHidHost() override;

  std::vector<HidDeviceInfo> Enumerate(const HidMatch& match = {}) override;
  std::unique_ptr<HidDeviceHandle> Open(const std::string& path) override;

 private:
  struct Binding;
  class Handle;

  // Bound devices present now, in bus order; binds new ones and drops the
  // bindings of devices that left.
  std::vector<std::shared_ptr<Binding>> Refresh();
  std::shared_ptr<Binding> Bind(const usb::DeviceInfo& device);

  const std::shared_ptr<usb::UsbHost> bus_;
  std::mutex mutex_;
  std::map<usb::DeviceId, std::shared_ptr<Binding>> bindings_;
};

}  // namespace platform::hid
