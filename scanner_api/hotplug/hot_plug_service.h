// HotPlugService: the scanner API's hidden hot-plug window and the caller's
// hot-plug callback, process-wide.
//
// The window is a DeviceNotificationSink registered with the process's
// device manager for the three watched interface classes; the manager's
// notice thread delivers arrivals, handle removals and node changes to it in
// order, so that thread is the hot-plug thread, and every table change and
// every callback runs there. On hardware the libusb host's hot-plug events
// (HID devices included) raise the same notices.
//
// Lifecycle (QVS_Init starts, QVS_Uninit stops): no window -> Start:
// window open with its three registrations -> Stop: the registrations end
// (waiting for a notice being handled, unless it is inside the caller's
// callback, which may itself wait for the thread running Stop), the window
// closes. The sensors
// register their device handles with the window too; the window object
// lives as long as the process, so a sensor's registration that outlives
// Stop reaches a closed window, which ignores it.
//
// Thread-safety: all members may be called from any thread; Start and Stop
// follow QVS_Init and QVS_Uninit and are not run concurrently with each
// other. Stop may run on the hot-plug thread itself (a callback that calls
// QVS_Uninit).
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "platform/usb/device_manager.h"
#include "platform/usb/notification_registration.h"
#include "platform/usb/win_types.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/hotplug/qvs_hotplug.h"

namespace scanner_api::hotplug {

inline constexpr const char* kCreateThreadFailed = "CreateThread is failed";
inline constexpr const char* kRegisterFailedText = "RegisterDeviceNotification";
inline constexpr const char* kRegisterFailedTitle = "ERROR";

class HotPlugService final : public platform::usb::DeviceNotificationSink {
 public:
  // Created on first use and never destroyed: sensors' registrations and
  // a QVS_Uninit run by static destruction may reach it at any time.
  static HotPlugService& Instance();

  // Opens the window on the process's device manager and registers it for
  // the watched classes; returns the window (a platform::usb::WindowHandle)
  // for the sensors, or null when there is no device manager. A class whose
  // registration is refused is shown in a message box and goes unwatched.
  // With the window already open, returns it.
  HotPlugWindow Start();
  // Ends the registrations and closes the window; nothing when closed.
  void Stop();
  // The open window, or null.
  HotPlugWindow window() const;

  void SetCallback(QVS_ScannerCallback callback, void* user);
  void ClearCallback();

  void OnDeviceChange(uint32_t event, const platform::usb::DeviceBroadcast& data) override;

 private:
  HotPlugService() = default;
  void Notify(platform::usb::DeviceManager& manager, const char* id, int attached);

  mutable std::mutex mutex_;  // guards the members below
  bool open_ = false;
  std::shared_ptr<platform::usb::DeviceManager> manager_;
  std::array<platform::usb::NotificationRegistration, 3> registrations_;
  QVS_ScannerCallback callback_ = nullptr;
  void* user_ = nullptr;
};

// The hooks QVS_Init and QVS_Uninit call.
HotPlugWindow StartHotPlugThread();
void StopHotPlugThread();

}  // namespace scanner_api::hotplug
