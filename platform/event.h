// Manual- and auto-reset events: the signalling primitive that capture
// workers, identify threads and hot-plug code wait on.
//
// A manual-reset event stays set until Reset; an auto-reset event releases
// one waiter and clears itself. Waits time out on the event's Clock.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace platform {

enum class EventReset { kManual, kAuto };

class Event {
 public:
  explicit Event(EventReset kind, bool initially_set = false, Clock& clock = SystemClock());
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();

  // True when the event is (or becomes) set within `timeout_ms`; an
  // auto-reset event is cleared by the successful wait. kInfinite waits
  // forever; 0 only tests.
  [[nodiscard]] bool Wait(uint32_t timeout_ms = kInfinite);

  // Current state without waiting or clearing.
  bool IsSet() const;

 private:
  const EventReset kind_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  bool set_;
};

}  // namespace platform
