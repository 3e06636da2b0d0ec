#include "sensor/type6/acquisition_ring.h"

#include <cstring>
#include <utility>

namespace sensor::type6 {

AcquisitionRing::AcquisitionRing(size_t pair_bytes, size_t frame_bytes)
    : pair_bytes_(pair_bytes),
      frame_bytes_(frame_bytes),
      pairs_(std::make_unique_for_overwrite<uint8_t[]>(kSlots * pair_bytes)),
      frames_(std::make_unique_for_overwrite<uint8_t[]>(kSlots * frame_bytes)) {}

AcquisitionRing::~AcquisitionRing() { Stop(); }

void AcquisitionRing::Start(std::function<void(std::stop_token)> loop, const char* name) {
  if (run_.load()) return;
  // A thread that ended by itself is still joinable; join it before the next start.
  thread_.Join();
  index_.store(-1);
  last_handed_out_ = -10;
  wrapped_ = false;
  run_.store(1);
  // A thread that does not start leaves the run flag set and the ring empty: the capture finds
  // no frames and ends on its timeout or its empty polls
  // (kType6Traits.checks_capture_thread_start).
  (void)thread_.Start(
      [this, loop = std::move(loop)](std::stop_token stop) {
        loop(stop);
        run_.store(0);
      },
      name);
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
                                std::array<std::mutex, kSlots>& locks) {
  const int published = index();
  if (published < 0 || published == last_handed_out_) return 0;
  std::lock_guard lock(locks[static_cast<size_t>(published)]);
  std::memcpy(out, ring + static_cast<size_t>(published) * slot_bytes, slot_bytes);
  last_handed_out_ = published;
  return 1;
}

}  // namespace sensor::type6
