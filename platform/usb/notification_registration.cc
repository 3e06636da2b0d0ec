/*
 * Moves pass on the duty to unregister: the source is left with id 0, for which Reset does
 * nothing.
 */
#include "platform/usb/notification_registration.h"

#include "platform/usb/device_manager.h"

namespace platform::usb {

NotificationRegistration::NotificationRegistration(NotificationRegistration&& other) noexcept
    : owner_(std::move(other.owner_)), id_(other.id_) {
  other.id_ = 0;
}

NotificationRegistration& NotificationRegistration::operator=(
    NotificationRegistration&& other) noexcept {
  if (this != &other) {
    // Ends the registration held so far, before its id is overwritten.
    Reset();
    owner_ = std::move(other.owner_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void NotificationRegistration::Reset() {
  if (id_ == 0) return;
  if (auto owner = owner_.lock()) owner->Unregister(id_);
  id_ = 0;
}

}  // namespace platform::usb
