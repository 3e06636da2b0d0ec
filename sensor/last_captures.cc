#include "sensor/last_captures.h"

namespace sensor {

LastCaptures::LastCaptures(size_t hand_outs, size_t devices, size_t device_digests)
    : digests_(hand_outs), own_digests_(device_digests), last_images_(devices) {}

LastCaptures& LastCaptures::OfProcess() {
  static auto* const memory = new LastCaptures();
  return *memory;
}

bool LastCaptures::Remembered(const std::string& device, const ImageDigest& digest) {
  if (digests_.Refresh(digest)) return true;
  const ImageDigest* own = own_digests_.Find(device);
  if (own == nullptr || *own != digest) return false;
  // The shared memory forgot it while the scanner sat idle: offered again,
  // it is the newest hand-out once more, for every scanner.
  digests_.Add(digest);
  return true;
}

bool LastCaptures::TakeIfNew(const std::string& device, std::span<const uint8_t> image) {
  return Take(device, image, /*reference=*/true);
}

bool LastCaptures::HandOutIfNew(const std::string& device, std::span<const uint8_t> image) {
  return Take(device, image, /*reference=*/false);
}

bool LastCaptures::Take(const std::string& device, std::span<const uint8_t> image, bool reference) {
  // Outside the lock: hashing an image takes a moment, and captures on other
  // scanners should not wait for it.
  const std::optional<ImageDigest> digest = DigestOf(image);
  std::lock_guard hold(mutex_);
  if (digest) {
    if (Remembered(device, *digest)) return false;
    digests_.Add(*digest);
    own_digests_.Put(device, *digest);
  }
  // Without a digest no repeat can be told: refusing would end every capture.
  if (reference) last_images_.Put(device, std::vector<uint8_t>(image.begin(), image.end()));
  return true;
}

bool LastCaptures::HandedOut(const std::string& device, std::span<const uint8_t> image) {
  const std::optional<ImageDigest> digest = DigestOf(image);
  if (!digest) return false;
  std::lock_guard hold(mutex_);
  return Remembered(device, *digest);
}

std::vector<uint8_t> LastCaptures::Last(const std::string& device) {
  std::lock_guard hold(mutex_);
  const std::vector<uint8_t>* image = last_images_.Find(device);
  return image != nullptr ? *image : std::vector<uint8_t>();
}

void LastCaptures::ForgetEverything() {
  std::lock_guard hold(mutex_);
  digests_.Clear();
  own_digests_.Clear();
  last_images_.Clear();
}

}  // namespace sensor
