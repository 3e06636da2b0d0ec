#include "sensor/last_captures.h"

namespace sensor {

LastCaptures::LastCaptures(size_t hand_outs, size_t devices)
    : digests_(hand_outs), images_(devices) {}

LastCaptures& LastCaptures::OfProcess() {
  static auto* const memory = new LastCaptures();
  return *memory;
}

bool LastCaptures::TakeIfNew(const std::string& device, std::span<const uint8_t> image) {
  // Outside the lock: hashing an image takes a moment, and captures on other
  // scanners should not wait for it.
  const std::optional<ImageDigest> digest = DigestOf(image);
  std::lock_guard hold(mutex_);
  if (digest) {
    if (digests_.Contains(*digest)) return false;
    digests_.Add(*digest);
  }
  // Without a digest no repeat can be told: refusing would end every capture.
  images_.Put(device, image);
  return true;
}

std::vector<uint8_t> LastCaptures::Last(const std::string& device) {
  std::lock_guard hold(mutex_);
  return images_.Get(device);
}

void LastCaptures::ForgetEverything() {
  std::lock_guard hold(mutex_);
  digests_.Clear();
  images_.Clear();
}

}  // namespace sensor
