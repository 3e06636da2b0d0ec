/*
 * Keeps images in a list ordered by last use: Put and Get both go through Touch, which moves a
 * found entry to the front, leaving the longest unused at the back.
 */
#include "sensor/recent_device_images.h"

#include <algorithm>

namespace sensor {

RecentDeviceImages::RecentDeviceImages(size_t devices) : capacity_(std::max<size_t>(devices, 1)) {}

std::list<RecentDeviceImages::Entry>::iterator RecentDeviceImages::Touch(
    const std::string& device) {
  const auto found = std::ranges::find(entries_, device, &Entry::first);
  // Relinks the node without copying the image, and `found` stays valid.
  if (found != entries_.end()) entries_.splice(entries_.begin(), entries_, found);
  return found;
}

void RecentDeviceImages::Put(const std::string& device, std::span<const uint8_t> image) {
  auto entry = Touch(device);
  if (entry == entries_.end()) {
    // capacity_ is at least 1, so a full list has a back to drop.
    if (entries_.size() == capacity_) entries_.pop_back();
    entries_.emplace_front(device, std::vector<uint8_t>());
    entry = entries_.begin();
  }
  entry->second.assign(image.begin(), image.end());
}

std::vector<uint8_t> RecentDeviceImages::Get(const std::string& device) {
  const auto entry = Touch(device);
  return entry != entries_.end() ? entry->second : std::vector<uint8_t>();
}

void RecentDeviceImages::Clear() { entries_.clear(); }

}  // namespace sensor
