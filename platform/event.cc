#include "platform/event.h"

namespace platform {

Event::Event(EventReset kind, bool initially_set, Clock& clock)
    : kind_(kind), clock_(clock), set_(initially_set) {}

void Event::Set() {
  // Notified under the lock: a waiter that sees the event set may destroy it
  // (a capture's done event, with its owner) at once, so nothing here may
  // touch the event after the lock is let go.
  std::lock_guard lock(mutex_);
  set_ = true;
  if (kind_ == EventReset::kManual) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::Wait(uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  const bool got =
      set_ || (timeout_ms != 0 && clock_.WaitFor(cv_, lock, timeout_ms, [this] { return set_; }));
  if (got && kind_ == EventReset::kAuto) set_ = false;
  return got;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

}  // namespace platform
