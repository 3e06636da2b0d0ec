/*
 * Keeps listeners in a map by ascending id, so Notify calls them in the order they were added; the
 * Subscription from Add erases its own entry.
 */
#include "platform/usb/listener_list.h"

#include <vector>

namespace platform::usb {

Subscription ListenerList::Add(BusListener listener) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  std::weak_ptr<ListenerList> weak = weak_from_this();
  return Subscription([weak, id] {
    if (auto self = weak.lock()) self->Remove(id);
  });
}

void ListenerList::Remove(uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void ListenerList::Notify(const BusEvent& event) {
  std::lock_guard lock(mutex_);
  // Ids are fixed up front: a listener added during delivery waits for the next event.
  std::vector<uint64_t> ids;
  for (const auto& [id, unused] : listeners_) ids.push_back(id);
  for (uint64_t id : ids) {
    // A listener may have removed another one (or itself) meanwhile.
    auto it = listeners_.find(id);
    if (it == listeners_.end()) continue;
    // The copy keeps the callable alive if it erases its own entry.
    BusListener copy = it->second;
    copy(event);
  }
}

bool ListenerList::Empty() const {
  std::lock_guard lock(mutex_);
  return listeners_.empty();
}

}  // namespace platform::usb
