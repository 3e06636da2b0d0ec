// The process's view of its USB devices in Windows form: device-interface
// classes with device paths ("\\?\usb#vid_XXXX&pid_XXXX#instance#{class}",
// the instance part unique per attachment), device files with handles, and
// device-change notices to registered windows.
//
// Device files: a device path opens the device file; on the generic and
// vendor drivers it is exclusive (a second open fails while it is open). Its
// pipe files "<device path>\PIPE_0xNN" (NN: the pipe's position in the
// interface, two hex digits; past the last position, an endpoint's address
// such as 0x81) open shared, as many as wanted, and so do the
// files of EZ-USB devices, also by their driver names "\\.\Ezusb-n" (n: the
// position in the EZ-USB class's list). The SetupAPI-, WinUSB- and CyAPI-shaped layers
// (setup_api.h, win_usb.h, cy_usb_device.h) work on it; it works on one UsbHost.
//
// Notices: arrival and removal of a device-interface class member reach the
// windows registered for that class, removal of a device reaches the windows
// registered for one of its open handles, and every event is followed by a
// "device nodes changed" notice to every registered window. They are
// delivered in order on the manager's own notice thread, as a window's
// message queue would deliver them.
//
// Delivery runs outside the registrations lock: a window's handler may open
// and close device files and register and unregister on any thread. Once
// Unregister returns, no notice is delivered to that registration's window
// any more: it waits for a delivery to the window in progress on another
// thread. Two cases do not wait, as they could never end: the delivering
// thread itself, and a delivery inside a Callout, where the handler calls
// code that may wait for threads which unregister (a handler doing so checks
// its own state when the callout returns).
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "platform/usb/device_file.h"
#include "platform/usb/notification_registration.h"
#include "platform/usb/usb_host.h"
#include "platform/usb/win_types.h"

namespace platform::usb {

class DeviceManager;

class DeviceManager : public std::enable_shared_from_this<DeviceManager> {
 public:
  // Starts the notice thread; always create through Create.
  static std::shared_ptr<DeviceManager> Create(std::shared_ptr<UsbHost> host);
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  UsbHost& host() const { return *host_; }
  // Present members of a device-interface class, in host order.
  std::vector<DeviceInfo> ListInterfaces(const Guid& interface_class) const;
  static std::string DevicePathOf(const DeviceInfo& device);
  // Opens the present device file with exactly this path (see above); null
  // when absent, already open exclusively elsewhere, or when the host
  // refuses the open.
  std::unique_ptr<DeviceFile> OpenDeviceFile(const std::string& path);
  // Asks the host to look for new devices again; true when it could.
  bool Reenumerate();

  // An invalid registration when there is no window or the host refuses.
  NotificationRegistration RegisterInterfaceNotification(WindowHandle window,
                                                         const Guid& interface_class);
  // An invalid registration when the file is not open any more or the host
  // refuses.
  NotificationRegistration RegisterHandleNotification(WindowHandle window, const DeviceFile& file);
  // Waits until every notice queued so far has been delivered (for tests
  // and orderly shutdown).
  void WaitForNotices();

  // Marks, on the delivering thread, the part of a handler that calls out
  // (see above); elsewhere it does nothing.
  class Callout {
   public:
    explicit Callout(DeviceManager& manager);
    ~Callout();
    Callout(const Callout&) = delete;
    Callout& operator=(const Callout&) = delete;

   private:
    DeviceManager& manager_;
    bool marked_ = false;
  };

 private:
  struct Registration {
    uint64_t id;
    WindowHandle window;
    std::optional<Guid> interface_class;  // set: interface notices
    DeviceId device = 0;                  // else: handle notices for this device
    DeviceHandle handle = kInvalidDeviceHandle;
  };
  struct Notice {
    WindowHandle window;
    uint32_t event;
    DeviceBroadcast data;
  };

  explicit DeviceManager(std::shared_ptr<UsbHost> host);
  friend class NotificationRegistration;
  void Unregister(uint64_t id);
  uint64_t AddRegistration(Registration registration);
  void OnBusEvent(const BusEvent& event);
  void DeliverLoop(std::stop_token stop);

  std::shared_ptr<UsbHost> host_;
  std::mutex registrations_mutex_;
  std::condition_variable delivery_cv_;
  std::vector<Registration> registrations_;
  uint64_t next_registration_ = 1;
  // The delivery in progress (under registrations_mutex_).
  WindowHandle delivering_window_ = nullptr;
  std::thread::id delivering_thread_;
  bool in_callout_ = false;
  std::atomic<DeviceHandle> next_handle_{0x100};

  std::mutex queue_mutex_;
  std::condition_variable_any queue_cv_;
  std::deque<Notice> queue_;
  bool delivering_ = false;

  Subscription subscription_;
  Thread notice_thread_;
};

}  // namespace platform::usb
