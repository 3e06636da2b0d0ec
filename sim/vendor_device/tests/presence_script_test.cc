/*
 * Turns a chain of phases into a finger state for each frame. Chained calls each add a run of
 * frames after the last, and At then looks up one frame number. No clock or device takes part, so
 * the result depends on script and frame alone.
 */
#include "sim/vendor_device/presence_script.h"

#include <gtest/gtest.h>

namespace sim::vendor_device {
namespace {

TEST(PresenceScriptTest, StateByFrame) {
  // Ramps reach their end value on the phase's own last frame: Press(2) gives contact 1/2 then
  // 2/2, and Settle(4, {8, -4}) leaves 3/4, 2/4, 1/4 and 0 of the offset, so x runs 6, 4, 2, 0.
  const auto script =
      PresenceScript().Empty(2).Press(2).Settle(4, {8, -4}).Hold(1).Lift(2).Empty(1);
  EXPECT_EQ(script.length(), 12);
  struct Row {
    int frame;
    PresencePhase phase;
    double contact;
    double dx, dy;
  } rows[] = {
      {0, PresencePhase::kEmpty, 0, 0, 0},   {1, PresencePhase::kEmpty, 0, 0, 0},
      {2, PresencePhase::kPress, 0.5, 0, 0}, {3, PresencePhase::kPress, 1, 0, 0},
      {4, PresencePhase::kSettle, 1, 6, -3}, {5, PresencePhase::kSettle, 1, 4, -2},
      {6, PresencePhase::kSettle, 1, 2, -1}, {7, PresencePhase::kSettle, 1, 0, 0},
      {8, PresencePhase::kHold, 1, 0, 0},    {9, PresencePhase::kLift, 0.5, 0, 0},
      {10, PresencePhase::kLift, 0, 0, 0},   {11, PresencePhase::kEmpty, 0, 0, 0},
      {500, PresencePhase::kEmpty, 0, 0, 0},
  };
  for (const Row& r : rows) {
    const FingerState s = script.At(r.frame);
    EXPECT_EQ(s.phase, r.phase) << "frame " << r.frame << ": " << PresencePhaseName(s.phase);
    EXPECT_DOUBLE_EQ(s.contact, r.contact) << "frame " << r.frame;
    EXPECT_DOUBLE_EQ(s.offset.x, r.dx) << "frame " << r.frame;
    EXPECT_DOUBLE_EQ(s.offset.y, r.dy) << "frame " << r.frame;
    // Presence follows contact, not phase: frame 10 is still kLift but counts as no finger.
    EXPECT_EQ(s.present(), r.contact > 0) << "frame " << r.frame;
  }
}

TEST(PresenceScriptTest, LastPhaseLastsAndEdgeCases) {
  const auto held = PresenceScript().Empty(1).Press(1).Hold(2);
  EXPECT_TRUE(held.At(1000).present()) << "a script ending in hold keeps the finger on";
  EXPECT_FALSE(PresenceScript().At(3).present()) << "no script: no finger";
  const auto zero = PresenceScript().Empty(0).Press(-3).Hold(1);
  EXPECT_EQ(zero.length(), 1) << "phases of no frames are left out";
  EXPECT_EQ(held.At(-5).phase, PresencePhase::kEmpty) << "frames before 0 are frame 0";
}

}  // namespace
}  // namespace sim::vendor_device
