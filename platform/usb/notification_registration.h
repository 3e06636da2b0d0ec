// One window's registration for device-change notices; ends the
// registration when destroyed (RAII). Outliving its device manager is fine.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::usb {

class DeviceManager;

class NotificationRegistration {
 public:
  NotificationRegistration() = default;
  NotificationRegistration(std::weak_ptr<DeviceManager> owner, uint64_t id)
      : owner_(std::move(owner)), id_(id) {}
  NotificationRegistration(NotificationRegistration&& other) noexcept;
  NotificationRegistration& operator=(NotificationRegistration&& other) noexcept;
  ~NotificationRegistration() { Reset(); }
  bool Valid() const { return id_ != 0; }
  void Reset();

 private:
  std::weak_ptr<DeviceManager> owner_;
  uint64_t id_ = 0;
};

}  // namespace platform::usb
