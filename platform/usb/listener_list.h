// Subscribers to bus events, as hosts keep them.
//
// Events are delivered under a recursive lock, so destroying a Subscription
// waits for a delivery in progress on another thread: a subscriber that
// unsubscribes in its destructor is never called afterwards. A listener may
// unsubscribe itself (or others) from inside its own callback.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/usb/subscription.h"
#include "platform/usb/usb_types.h"

namespace platform::usb {

using BusListener = std::function<void(const BusEvent&)>;

class ListenerList : public std::enable_shared_from_this<ListenerList> {
 public:
  Subscription Add(BusListener listener);
  void Notify(const BusEvent& event);
  bool Empty() const;

 private:
  void Remove(uint64_t id);

  mutable std::recursive_mutex mutex_;
  std::map<uint64_t, BusListener> listeners_;
  uint64_t next_id_ = 1;
};

}  // namespace platform::usb
