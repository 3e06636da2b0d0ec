// RecentDeviceImages: the last image handed out for each of the most
// recently used few devices, for a model's own nearness test (type 2's
// change test compares a new capture with its scanner's last one). A device
// not used for a while gives its place to a newer one, so the memory stays
// within `devices` images however many scanners come and go; a device it
// forgot has no last image, as one never seen.
//
// Thread-safety: none; the owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sensor {

class RecentDeviceImages {
 public:
  // Keeps the images of the last `devices` devices used (at least one).
  explicit RecentDeviceImages(size_t devices);

  // `image` becomes `device`'s last image; the device the longest unused
  // is forgotten when there is no room.
  void Put(const std::string& device, std::span<const uint8_t> image);
  // `device`'s last image (empty when none is kept); the read counts as a use.
  [[nodiscard]] std::vector<uint8_t> Get(const std::string& device);
  void Clear();

 private:
  using Entry = std::pair<std::string, std::vector<uint8_t>>;
  // Moves `device`'s entry to the front; end() when there is none.
  std::list<Entry>::iterator Touch(const std::string& device);

  size_t capacity_;
  std::list<Entry> entries_;  // the most recently used first
};

}  // namespace sensor
