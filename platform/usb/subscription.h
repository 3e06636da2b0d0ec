// A subscription to bus events: removes its listener when destroyed (RAII).
// Destroying it waits for a delivery of that listener in progress on another
// thread (see ListenerList).
#pragma once

#include <functional>

namespace platform::usb {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::move(other.cancel_)) {
    other.cancel_ = nullptr;
  }
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription() { Reset(); }
  void Reset();

 private:
  std::function<void()> cancel_;
};

}  // namespace platform::usb
