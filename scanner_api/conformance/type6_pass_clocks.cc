/*
 * Gives each type-6 model a step clock whose notion of progress is the ring index published by
 * that model's own acquisition thread. Open adds an entry to a list shared by all copies of the
 * object, passes its clock to the factory, then stores the created model for the clock to read.
 * The other calls walk that list under its mutex. Entries are never removed, so a clock lasts
 * until the last copy goes, including the one inside an opener.
 */
#include "scanner_api/conformance/type6_pass_clocks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/testing/step_clock.h"
#include "sensor/type6/velmora_sensor6.h"

namespace scanner_api::conformance {

// One opened model and its clock, which must outlive it.
struct Type6PassClocks::Opening {
  // Member order matters: the clock's callback reads the model pointer, and opened_at reads the
  // clock.
  std::atomic<const sensor::type6::CVelmoraSensor6*> model{nullptr};
  platform::StepClock clock{[this] { return Progress(); },
                            platform::StepClock::Waiting::kOwnerThread};
  const platform::Millis opened_at = clock.NowMs();

  // The ring index the acquisition thread published last; idle while no
  // thread runs (nothing will change, so a poll returns at once).
  int64_t Progress() const {
    const sensor::type6::CVelmoraSensor6* opened = model.load();
    if (opened == nullptr || !opened->AcquisitionRunning()) return platform::StepClock::kIdle;
    return opened->ring_index();
  }
};

struct Type6PassClocks::Openings {
  std::mutex mutex;
  std::vector<std::unique_ptr<Opening>> all;
};

Type6PassClocks::Type6PassClocks() : openings_(std::make_shared<Openings>()) {}

std::unique_ptr<sensor::CFingerprintSensor> Type6PassClocks::Open(
    const sensor::registry::ModelDescriptor& model,
    const sensor::registry::ModelOpenOptions& options) const {
  if (!model.factory) return nullptr;
  if (model.name != "type6") return model.factory(options);
  Opening* opening = nullptr;
  {
    std::lock_guard lock(openings_->mutex);
    // Each entry has its own allocation, so its clock's address survives growth of the vector and
    // can be used after the lock is released.
    opening = openings_->all.emplace_back(std::make_unique<Opening>()).get();
  }
  sensor::registry::ModelOpenOptions on_clock = options;
  on_clock.clock = &opening->clock;
  std::unique_ptr<sensor::CFingerprintSensor> created = model.factory(on_clock);
  // Until this store, or if the cast yields null, Progress reports idle.
  opening->model.store(dynamic_cast<const sensor::type6::CVelmoraSensor6*>(created.get()));
  return created;
}

ModelOpener Type6PassClocks::Opener() const {
  return [clocks = *this](const sensor::registry::ModelDescriptor& model,
                          const sensor::registry::ModelOpenOptions& options) {
    return clocks.Open(model, options);
  };
}

void Type6PassClocks::CaptureOnThisThread() const {
  std::lock_guard lock(openings_->mutex);
  for (const std::unique_ptr<Opening>& opening : openings_->all) opening->clock.Adopt();
}

bool Type6PassClocks::AnyModelSlept() const {
  std::lock_guard lock(openings_->mutex);
  return std::any_of(openings_->all.begin(), openings_->all.end(), [](const auto& opening) {
    return opening->clock.NowMs() != opening->opened_at;
  });
}

}  // namespace scanner_api::conformance
