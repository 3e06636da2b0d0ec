// The USB host on real hardware, over libusb-1.0.
//
// Devices are listed with the endpoints of interface 0 (alternate setting 0)
// and a driver binding derived from that interface's class: vendor-specific
// interfaces are reached through the generic driver (kWinUsb), HID class
// interfaces report kHid, everything else kNone. Strings are read when the
// device can be opened; without permission they stay empty.
//
// When libusb cannot start (no USB on the machine, no permission for
// /dev/bus/usb) the host lists no devices and opens nothing. Arrival and
// removal events need libusb's hot-plug support; a thread serves them while
// someone is subscribed.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <libusb-1.0/libusb.h>

#include <memory>
#include <mutex>

#include "platform/thread.h"
#include "platform/usb/usb_host.h"

namespace platform::usb {

class LibusbHost final : public UsbHost {
 public:
  LibusbHost();
  ~LibusbHost() override;
  LibusbHost(const LibusbHost&) = delete;
  LibusbHost& operator=(const LibusbHost&) = delete;

  // False when libusb could not be initialised.
  bool Available() const { return context_ != nullptr; }

  std::vector<DeviceInfo> Enumerate() override;
  std::unique_ptr<UsbDeviceHandle> Open(DeviceId id) override;
  Subscription Subscribe(BusListener listener) override;

 private:
  class Handle;
  static DeviceId IdOf(libusb_device* device);
  static DeviceInfo Describe(libusb_device* device, bool read_strings);
  static int LIBUSB_CALL OnHotplug(libusb_context* ctx, libusb_device* device,
                                   libusb_hotplug_event event, void* self);
  void StartEventThread();

  libusb_context* context_ = nullptr;
  std::shared_ptr<ListenerList> listeners_;
  std::mutex mutex_;
  bool hotplug_registered_ = false;
  int hotplug_handle_ = 0;
  Thread event_thread_;
};

}  // namespace platform::usb
