#include "sensor/last_captures.h"

#include <algorithm>

namespace sensor {

LastCaptures& LastCaptures::OfProcess() {
  static auto* const memory = new LastCaptures();
  return *memory;
}

bool LastCaptures::TakeIfNew(const std::string& device, std::span<const uint8_t> image) {
  std::lock_guard hold(mutex_);
  std::vector<uint8_t>& last = last_[device];
  if (std::ranges::equal(last, image) && !last.empty()) return false;
  last.assign(image.begin(), image.end());
  return true;
}

std::vector<uint8_t> LastCaptures::Last(const std::string& device) const {
  std::lock_guard hold(mutex_);
  const auto found = last_.find(device);
  return found != last_.end() ? found->second : std::vector<uint8_t>();
}

void LastCaptures::ForgetEveryScanner() {
  std::lock_guard hold(mutex_);
  last_.clear();
}

}  // namespace sensor
