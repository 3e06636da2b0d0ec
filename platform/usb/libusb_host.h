// The USB host on real hardware, over libusb-1.0.
//
// Devices are listed with the endpoints of interface 0 (alternate setting 0)
// and the driver binding the binding table gives their ids (by default the
// kit's installation, binding_table.h); a device the table does not name is
// bound only when its interface is of the HID class. Strings are read when
// the device can be opened; without permission they stay empty.
//
// Paths and notices: each attachment gets its instance part when the host
// first sees it (enumeration or arrival, attachment_table.h), so arrival and
// removal events carry the info, and with it the path, that enumeration
// lists. Hot-plug callbacks only queue the event; the event thread reads the
// new device's strings afterwards, outside libusb's callback.
//
// When libusb cannot start (no USB on the machine, no permission for
// /dev/bus/usb) the host lists no devices and opens nothing. Arrival and
// removal events need libusb's hot-plug support; a thread serves them while
// someone is subscribed.
//
// Shared opens share one libusb handle and its claim of interface 0; an
// exclusive open is refused while shared ones are open and the other way
// round. Bulk transfers run as libusb's asynchronous transfers waited for on
// the calling thread, so an abort of the pipe cancels the ones waiting;
// control transfers are synchronous and end at their own timeout.
//
// Compatible drivers: the kernel drivers bound to a device's interfaces,
// read from sysfs (provider "Linux", version 0).
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <libusb-1.0/libusb.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/thread.h"
#include "platform/usb/attachment_table.h"
#include "platform/usb/binding_table.h"
#include "platform/usb/usb_host.h"

namespace platform::usb {

class LibusbHost final : public UsbHost {
 public:
  explicit LibusbHost(BindingTable bindings = KitBindingTable());
  ~LibusbHost() override;
  LibusbHost(const LibusbHost&) = delete;
  LibusbHost& operator=(const LibusbHost&) = delete;

  // False when libusb could not be initialised.
  bool Available() const { return context_ != nullptr; }

  std::vector<DeviceInfo> Enumerate() override;
  std::unique_ptr<UsbDeviceHandle> Open(DeviceId id) override;
  std::unique_ptr<UsbDeviceHandle> OpenShared(DeviceId id) override;
  Subscription Subscribe(BusListener listener) override;
  // The kernel drivers bound to the device's interfaces (sysfs_drivers.h).
  std::optional<std::vector<CompatibleDriver>> CompatibleDrivers(DeviceId device) override;

 private:
  class Handle;
  struct OpenDevice;
  struct HotplugEvent {
    bool arrived;
    libusb_device* device;  // referenced until handled
  };
  static DeviceId IdOf(libusb_device* device);
  DeviceInfo Describe(libusb_device* device, bool read_strings) const;
  static int LIBUSB_CALL OnHotplug(libusb_context* ctx, libusb_device* device,
                                   libusb_hotplug_event event, void* self);
  void StartEventThread();
  void HandleHotplugEvents();
  std::unique_ptr<UsbDeviceHandle> OpenAs(DeviceId id, bool exclusive);

  const BindingTable bindings_;
  libusb_context* context_ = nullptr;
  std::shared_ptr<ListenerList> listeners_;
  AttachmentTable attachments_;
  std::mutex mutex_;
  bool hotplug_registered_ = false;
  int hotplug_handle_ = 0;
  std::vector<HotplugEvent> hotplug_events_;  // guarded by mutex_
  std::mutex open_mutex_;
  std::map<DeviceId, std::weak_ptr<OpenDevice>> open_;  // guarded by open_mutex_
  Thread event_thread_;
};

}  // namespace platform::usb
