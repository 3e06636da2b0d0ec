/*
 * Checks a source that delivers frames in pairs, an A and then an N, with the finger taken from a
 * presence script and an exposure for each kind. The fixture's script gives two empty pairs, one
 * press and a hold, so the finger first appears in pair 2. A separate test decodes the sensor
 * settings payload, which needs no source.
 */
#include "sim/vendor_device/frame_pair_source.h"

#include <gtest/gtest.h>

#include "sim/vendor_device/tests/test_print.h"

namespace sim::vendor_device {
namespace {

class FramePairSourceTest : public ::testing::Test {
 protected:
  static std::shared_ptr<const FrameRenderer> Renderer() {
    SensorResponse r = SensorResponse::RidgesDark();
    // Matches the N exposure set in the first test, so an empty platen in N reads the full
    // empty_level.
    r.reference_exposure = 600;
    return std::make_shared<PrintRenderer>(
        testing::StripedPrint(48, 48),
        std::make_shared<AffineOutputToRaw>(48, 48, Point{1, 1}, Point{8, 8}), 64, 64, r, 3);
  }
  // The final argument is the seed; the replay test has to repeat it together with the script and
  // levels.
  FramePairSource source_{Renderer(), PresenceScript().Empty(2).Press(1).Hold(5), StatusLevels{},
                          11};
};

TEST_F(FramePairSourceTest, PairsFollowTheScriptAndTheExposures) {
  // At unity gain an empty platen reads about 4 + 206 * 120 / 600 = 45 in A and 210 in N, so the
  // factor of three checked below holds with room for noise.
  source_.SetExposures(/*working=*/120, /*reference=*/600);
  struct Expect {
    bool finger;
  } expect[] = {{false}, {false}, {true}, {true}};
  for (uint64_t pair = 0; pair < 4; ++pair) {
    // Asked before NextA starts the pair, so the preview must agree with the A frame that follows.
    EXPECT_EQ(source_.UpcomingFinger().present(), expect[pair].finger) << pair;
    const PairFrame a = source_.NextA();
    const PairFrame n = source_.NextN();
    EXPECT_EQ(a.pair, pair);
    EXPECT_EQ(n.pair, pair);
    EXPECT_EQ(a.kind, PairFrameKind::kA);
    EXPECT_EQ(n.kind, PairFrameKind::kN);
    EXPECT_EQ(a.finger.present(), expect[pair].finger) << pair;
    EXPECT_EQ(a.exposure, 120);
    EXPECT_EQ(n.exposure, 600);
    ASSERT_EQ(a.pixels.size(), 64u * 64u);
    // A at a fifth of the reference exposure is much darker than N.
    EXPECT_LT(a.pixels[0] * 3, n.pixels[0]) << pair;
    EXPECT_NE(a.pixels, n.pixels);
  }
  EXPECT_EQ(source_.pairs_started(), 4u);
}

TEST_F(FramePairSourceTest, StatusRisesWithContact) {
  const StatusLevels levels;
  const PairFrame empty = source_.NextA();
  source_.NextN();
  source_.NextA();
  source_.NextN();
  // Two complete pairs have used up the Empty(2) steps, so this A belongs to pair 2, the Press
  // step, where the full rise is expected.
  const PairFrame pressed = source_.NextA();
  EXPECT_NEAR(empty.status_first, levels.idle_first, 10);
  EXPECT_NEAR(empty.status_second, levels.idle_second, 10);
  EXPECT_NEAR(pressed.status_first, levels.idle_first + levels.rise_first, 10);
  EXPECT_NEAR(pressed.status_second, levels.idle_second + levels.rise_second, 10);
  const auto h = pressed.Header(0x7E);
  EXPECT_EQ(h[0], 0x7E);
  // Status words go low byte first, unlike the big-endian settings payload decoded below.
  EXPECT_EQ(h[2] | h[3] << 8, pressed.status_first);
  EXPECT_EQ(h[4] | h[5] << 8, pressed.status_second);
}

TEST_F(FramePairSourceTest, ReplaysForTheSameSeedAndRestarts) {
  // Built on a renderer of its own, so equal frames come from equal seeds and scripts and not from
  // a shared object.
  FramePairSource again(Renderer(), PresenceScript().Empty(2).Press(1).Hold(5), StatusLevels{}, 11);
  const PairFrame a1 = source_.NextA();
  const PairFrame a2 = again.NextA();
  EXPECT_EQ(a1.pixels, a2.pixels);
  EXPECT_EQ(a1.status_first, a2.status_first);
  const PairFrame n_without_a = again.NextN();  // the A of pair 0 came: its N
  EXPECT_EQ(n_without_a.pair, 0u);
  const PairFrame lone_n = again.NextN();  // no A before it: a new pair
  EXPECT_EQ(lone_n.pair, 1u);
  // The first script began with an empty platen, so a finger in the very next A shows that the new
  // script is in use from its start.
  again.Restart(PresenceScript().Hold(1));
  EXPECT_EQ(again.pairs_started(), 0u);
  EXPECT_TRUE(again.NextA().finger.present());
}

TEST(SensorSettingsTest, FivePairsBigEndian) {
  // Each group of three bytes is a 16-bit value, high byte first, and one 8-bit value: 0x02, 0x58,
  // 0 gives {600, 0}, and 0x04, 0x00, 32 gives {1024, 32}.
  const uint8_t payload[15] = {0x02, 0x58, 0,    0x00, 0xA0, 0,    0x04, 0x00,
                               32,   0x04, 0x00, 8,    0x03, 0xFF, 0};
  const auto s = DecodeSensorSettings(payload);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)[0], (SensorSettingsPair{600, 0})) << "reference exposure";
  EXPECT_EQ((*s)[1], (SensorSettingsPair{160, 0})) << "working exposure";
  EXPECT_EQ((*s)[2], (SensorSettingsPair{1024, 32}));
  EXPECT_EQ((*s)[4], (SensorSettingsPair{1023, 0}));
  // One byte short of five groups: the payload is refused as a whole, not decoded in part.
  EXPECT_FALSE(DecodeSensorSettings(std::span(payload, 14)).has_value());
}

}  // namespace
}  // namespace sim::vendor_device
