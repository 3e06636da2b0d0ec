/*
 * Hands out the lowest free number among live objects with the same model and seed, from one
 * mutex-guarded table for the process. The first slot() call takes a number and the destructor
 * gives it back.
 */
#include "sim/vendor_device/live_noise_slot.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace sim::vendor_device {
namespace {

// The slots taken now, per model and seed.
class TakenSlots {
 public:
  static TakenSlots& OfProcess() {
    // Never destroyed: a scanner may outlive the process's static objects.
    static auto* const taken = new TakenSlots();
    return *taken;
  }

  uint64_t Take(const std::string& model, uint64_t seed) {
    std::lock_guard hold(mutex_);
    std::set<uint64_t>& slots = taken_[{model, seed}];
    // With 0 and 2 taken, this stops at 1.
    uint64_t slot = 0;
    while (slots.contains(slot)) ++slot;
    slots.insert(slot);
    return slot;
  }

  void Give(const std::string& model, uint64_t seed, uint64_t slot) {
    std::lock_guard hold(mutex_);
    const auto found = taken_.find({model, seed});
    if (found == taken_.end()) return;
    found->second.erase(slot);
    // Dropping empty sets keeps the map from growing with each model and seed ever used.
    if (found->second.empty()) taken_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, uint64_t>, std::set<uint64_t>> taken_;
};

}  // namespace

LiveNoiseSlot::LiveNoiseSlot(std::string_view model, uint64_t seed) : model_(model), seed_(seed) {}

LiveNoiseSlot::~LiveNoiseSlot() {
  // An object that never claimed still holds slot_ 0, and giving that back would free another
  // object's slot.
  if (claimed_) TakenSlots::OfProcess().Give(model_, seed_, slot_);
}

uint64_t LiveNoiseSlot::slot() const {
  // Threads racing on the first call wait here until the slot is set, so they all return the same
  // one.
  std::call_once(claim_, [this] {
    slot_ = TakenSlots::OfProcess().Take(model_, seed_);
    claimed_ = true;
  });
  return slot_;
}

}  // namespace sim::vendor_device
