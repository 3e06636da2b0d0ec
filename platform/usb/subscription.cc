/*
 * Runs the stored cancel callback on Reset or before taking over another's, emptying the member
 * first so re-entry finds nothing.
 */
#include "platform/usb/subscription.h"

namespace platform::usb {

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    Reset();
    cancel_ = std::move(other.cancel_);
    other.cancel_ = nullptr;
  }
  return *this;
}

void Subscription::Reset() {
  if (cancel_) {
    auto cancel = std::move(cancel_);
    cancel_ = nullptr;
    cancel();
  }
}

}  // namespace platform::usb
