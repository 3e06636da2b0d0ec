#include "sensor/type6/acquisition_ring.h"

#include <cstring>
#include <utility>

namespace sensor::type6 {

AcquisitionRing::AcquisitionRing(size_t pair_bytes, size_t frame_bytes)
    : pair_bytes_(pair_bytes),
      frame_bytes_(frame_bytes),
      pairs_(std::make_unique<uint8_t[]>(kSlots * pair_bytes)),
      frames_(std::make_unique<uint8_t[]>(kSlots * frame_bytes)) {}

AcquisitionRing::~AcquisitionRing() { Stop(); }

bool AcquisitionRing::Start(std::function<void(std::stop_token)> loop, const char* name) {
  if (run_.load()) return false;
  // A thread that ended by itself is still joinable; join it before the next start.
  thread_.Join();
  Empty();
  pair_ring_.last_handed_out = frame_ring_.last_handed_out = -10;
  wrapped_ = false;
  run_.store(1);
  const bool started = thread_.Start(
      [this, loop = std::move(loop)](std::stop_token stop) {
        loop(stop);
        run_.store(0);
      },
      name);
  // A thread the system refused leaves no run flag behind: the next start is a fresh one.
  if (!started) run_.store(0);
  return started;
}

void AcquisitionRing::Stop() {
  run_.store(0);
  // The thread ends its pass on its first refused request instead of finishing it: only a
  // request already on the bus is waited for.
  winding_down_.store(true);
  thread_.RequestStop();
  thread_.Join();
  winding_down_.store(false);
}

int AcquisitionRing::CopyNewest(uint8_t* out, const uint8_t* ring, size_t slot_bytes,
                                std::array<std::mutex, kSlots>& locks, Publication& publication) {
  const int published = publication.index.load(std::memory_order_acquire);
  if (published < 0 || published == publication.last_handed_out) return 0;
  std::lock_guard lock(locks[static_cast<size_t>(published)]);
  std::memcpy(out, ring + static_cast<size_t>(published) * slot_bytes, slot_bytes);
  publication.last_handed_out = published;
  return 1;
}

}  // namespace sensor::type6
