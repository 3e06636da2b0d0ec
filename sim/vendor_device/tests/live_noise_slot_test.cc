// Live noise slots: the first scanner of a model and seed to paint keeps the
// seed's noise, one painting beside it gets noise of its own, and a slot is
// free again once its scanner is gone.
#include "sim/vendor_device/live_noise_slot.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/vendor_device/sensor_noise.h"

namespace sim::vendor_device {
namespace {

TEST(LiveNoiseSlotTest, OnlyAScannerPaintingBesideALiveOneOfItsModelAndSeedGetsASlotOfItsOwn) {
  auto first = std::make_unique<LiveNoiseSlot>("model-a", 7);
  auto unpainted = std::make_unique<LiveNoiseSlot>("model-a", 7);  // claims nothing yet
  auto second = std::make_unique<LiveNoiseSlot>("model-a", 7);
  EXPECT_EQ(first->slot(), 0u);
  EXPECT_EQ(second->slot(), 1u);
  EXPECT_EQ(second->slot(), 1u) << "a scanner keeps its slot";
  EXPECT_EQ(LiveNoiseSlot("model-a", 8).slot(), 0u) << "another seed";
  EXPECT_EQ(LiveNoiseSlot("model-b", 7).slot(), 0u) << "another model";

  first.reset();
  EXPECT_EQ(LiveNoiseSlot("model-a", 7).slot(), 0u) << "the first one's slot, free again";
  EXPECT_EQ(unpainted->slot(), 0u) << "claimed at its first paint";
  EXPECT_EQ(LiveNoiseSlot("model-a", 7).slot(), 2u) << "the lowest free slot";
}

TEST(LiveNoiseSlotTest, SlotZeroPaintsTheSeedsNoiseAndEveryOtherSlotNoiseOfItsOwn) {
  constexpr uint64_t kSeed = 44;
  constexpr uint64_t kFrame = 3;
  const SensorNoise seeds_own(kSeed, kFrame);
  EXPECT_EQ(SensorNoise(kSeed, kFrame, 0).frame_seed(), seeds_own.frame_seed());
  for (uint64_t slot = 1; slot <= 3; ++slot) {
    const SensorNoise own(kSeed, kFrame, slot);
    EXPECT_NE(own.frame_seed(), seeds_own.frame_seed()) << "slot " << slot;
    EXPECT_NE(own.frame_seed(), SensorNoise(kSeed, kFrame, slot + 1).frame_seed());
    EXPECT_NE(own.At(0), seeds_own.At(0)) << "slot " << slot;
  }
}

}  // namespace
}  // namespace sim::vendor_device
