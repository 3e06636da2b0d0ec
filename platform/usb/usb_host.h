// The USB host interface: everything the kit asks of a USB stack.
//
// A host enumerates the attached devices, opens one exclusively (an open
// device is claimed: a second Open of it fails until the first handle is
// destroyed) or shared, carries control and bulk transfers with a timeout, aborts and
// resets pipes, and tells subscribers when devices arrive or leave.
//
// Two implementations: LibusbHost (real hardware) and SimulatedBus (virtual
// devices for tests and demos). Which one a process uses is chosen by
// process_usb_host.h, never by code above the platform layer.
//
// Thread-safety: a host and its handles may be used from any thread; transfers
// on different endpoints of one handle may run concurrently.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/listener_list.h"
#include "platform/usb/usb_types.h"

namespace platform::usb {

// An open, claimed device. Destroying it releases the claim.
class UsbDeviceHandle {
 public:
  virtual ~UsbDeviceHandle() = default;
  virtual const DeviceInfo& Info() const = 0;
  // Control transfer on the default pipe. `data` holds setup.length bytes to
  // send (host to device) or receives up to that many.
  virtual TransferResult Control(const SetupPacket& setup, std::span<uint8_t> data,
                                 uint32_t timeout_ms) = 0;
  // Bulk transfer; the direction comes from bit 7 of `endpoint`. A timeout
  // of 0 waits without limit.
  virtual TransferResult Bulk(uint8_t endpoint, std::span<uint8_t> data, uint32_t timeout_ms) = 0;
  // Ends transfers waiting on the endpoint (they report kCancelled).
  virtual bool AbortPipe(uint8_t endpoint) = 0;
  // Clears a halt and the data toggle of the endpoint.
  virtual bool ResetPipe(uint8_t endpoint) = 0;
};

class UsbHost {
 public:
  virtual ~UsbHost() = default;
  // Devices attached now, in a stable order (attachment order where the host
  // knows it).
  virtual std::vector<DeviceInfo> Enumerate() = 0;
  // Opens and claims the device; null when it is absent, already claimed or
  // cannot be opened.
  virtual std::unique_ptr<UsbDeviceHandle> Open(DeviceId id) = 0;
  // Opens the device without claiming it exclusively, as drivers that hand
  // out several files per device do (a control file and pipe files); any
  // number of shared handles may be open at once, but not beside an
  // exclusive one. Null when absent, claimed, or not offered by the host.
  virtual std::unique_ptr<UsbDeviceHandle> OpenShared(DeviceId /*id*/) { return nullptr; }
  // Calls `listener` for every later arrival and removal, on a thread of the
  // host's choosing, until the subscription is destroyed.
  virtual Subscription Subscribe(BusListener listener) = 0;
  // The clock the host's transfers time out on; waits of the layers above
  // (overlapped I/O, asynchronous transfers) use it too.
  virtual Clock& clock() const { return SystemClock(); }
  // Asks whether a window may register for notices about `device`
  // (kAnyDeviceClass: for a device-interface class). Hosts accept; the
  // simulated bus can be scripted to refuse.
  virtual bool AcceptNotificationRegistration(DeviceId /*device*/) { return true; }
  // The compatible-driver list of a present device; nullopt when it cannot
  // be built (the device is gone, or the host is told to fail). Hosts
  // that know nothing of drivers list none.
  virtual std::optional<std::vector<CompatibleDriver>> CompatibleDrivers(DeviceId /*device*/) {
    return std::vector<CompatibleDriver>{};
  }
};

// The device of a registration for a whole device-interface class.
inline constexpr DeviceId kAnyDeviceClass = 0;

}  // namespace platform::usb
