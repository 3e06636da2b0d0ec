// RecentPerDevice: one value for each of the most recently used few devices
// (a device's last image for type 2's change test, a device's last hand-out
// digest). A device not used for a while gives its place to a newer one, so
// the memory stays within `devices` values however many scanners come and
// go; a device it forgot has no value, as one never seen.
//
// Thread-safety: none; the owner locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace sensor {

template <typename Value>
class RecentPerDevice {
 public:
  // Keeps the values of the last `devices` devices used (at least one).
  explicit RecentPerDevice(size_t devices) : capacity_(std::max<size_t>(devices, 1)) {}

  // `value` becomes `device`'s; the device the longest unused is forgotten
  // when there is no room.
  void Put(const std::string& device, Value value) {
    if (Value* held = Find(device)) {
      *held = std::move(value);
      return;
    }
    if (entries_.size() == capacity_) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    entries_.emplace_front(device, std::move(value));
    // The key views the entry's own name: list nodes never move.
    index_.emplace(entries_.front().first, entries_.begin());
  }

  // `device`'s value, or null when none is kept; the read counts as a use.
  // Valid until the next Put or Clear.
  [[nodiscard]] Value* Find(const std::string& device) {
    const auto found = index_.find(device);
    if (found == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return &found->second->second;
  }

  void Clear() {
    index_.clear();
    entries_.clear();
  }

 private:
  using Entry = std::pair<std::string, Value>;

  size_t capacity_;
  std::list<Entry> entries_;  // the most recently used first
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
};

}  // namespace sensor
