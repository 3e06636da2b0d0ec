#include "scanner_api/hotplug/hot_plug_service.h"

#include <utility>

#include "platform/message_box.h"
#include "platform/usb/process_usb_host.h"
#include "scanner_api/core/scanner_api_process.h"
#include "scanner_api/hotplug/device_change_handler.h"

namespace scanner_api::hotplug {

namespace usb = platform::usb;

HotPlugService& HotPlugService::Instance() {
  static HotPlugService* const service = new HotPlugService();
  return *service;
}

HotPlugWindow HotPlugService::Start() {
  std::shared_ptr<usb::DeviceManager> manager = usb::ProcessDeviceManager();
  {
    std::lock_guard hold(mutex_);
    if (open_) return static_cast<usb::WindowHandle>(this);
    if (!manager) {
      // No device manager means no notice thread to run on.
      platform::ShowMessageBox("", kCreateThreadFailed);
      return nullptr;
    }
    manager_ = manager;
    open_ = true;
  }
  // Registered outside the lock: a notice may be delivered at once.
  std::array<usb::NotificationRegistration, 3> registered;
  for (size_t c = 0; c < registered.size(); ++c) {
    registered[c] = manager->RegisterInterfaceNotification(this, kWatchedClasses[c]);
    if (!registered[c].Valid()) platform::ShowMessageBox(kRegisterFailedTitle, kRegisterFailedText);
  }
  std::lock_guard hold(mutex_);
  registrations_ = std::move(registered);
  return static_cast<usb::WindowHandle>(this);
}

void HotPlugService::Stop() {
  std::array<usb::NotificationRegistration, 3> closing;
  std::shared_ptr<usb::DeviceManager> manager;
  {
    std::lock_guard hold(mutex_);
    if (!open_) return;
    open_ = false;
    closing = std::move(registrations_);
    manager = std::move(manager_);
  }
  // Ending a registration waits for a notice being delivered to the window,
  // so no handler runs on once Stop returns.
  for (usb::NotificationRegistration& registration : closing) registration.Reset();
}

HotPlugWindow HotPlugService::window() const {
  std::lock_guard hold(mutex_);
  if (!open_) return nullptr;
  return static_cast<usb::WindowHandle>(const_cast<HotPlugService*>(this));
}

void HotPlugService::SetCallback(QVS_ScannerCallback callback, void* user) {
  std::lock_guard hold(mutex_);
  callback_ = callback;
  user_ = user;
}

void HotPlugService::ClearCallback() { SetCallback(nullptr, nullptr); }

void HotPlugService::OnDeviceChange(uint32_t event, const usb::DeviceBroadcast& data) {
  std::shared_ptr<usb::DeviceManager> manager;
  {
    std::lock_guard hold(mutex_);
    if (!open_) return;  // a closed window receives nothing
    manager = manager_;
  }
  DeviceChangeHandler handler(
      ScannerApiProcess::Instance(), *manager,
      [this, &manager](const char* id, int attached) { Notify(*manager, id, attached); });
  (void)handler.Handle(event, data);
}

void HotPlugService::Notify(usb::DeviceManager& manager, const char* id, int attached) {
  QVS_ScannerCallback callback = nullptr;
  void* user = nullptr;
  {
    std::lock_guard hold(mutex_);
    if (!open_) return;  // closed by an earlier callback of this notice
    callback = callback_;
    user = user_;
  }
  // The caller's callback may wait for a thread that opens or closes
  // scanners or runs QVS_Uninit: those must not wait for this notice.
  const usb::DeviceManager::Callout callout(manager);
  if (callback != nullptr) (void)callback(id, attached, user);
}

HotPlugWindow StartHotPlugThread() { return HotPlugService::Instance().Start(); }

void StopHotPlugThread() { HotPlugService::Instance().Stop(); }

}  // namespace scanner_api::hotplug
