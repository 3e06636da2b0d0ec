// The frame-pair scene measured on its frames the way the hosts look at
// them: detection bands against the frame minimum, noise, exposure,
// saturation, dark ridges, and the finger placement scripts.
#include "sim/frame_pair/frame_pair_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sim/frame_pair/placement_script.h"

namespace sim::frame_pair {
namespace {

using sim::vendor_device::AffineOutputToRaw;
using sim::vendor_device::PresencePhase;

constexpr int kW = 896, kH = 432;
constexpr RawRect kBands{80, 56, 815, 376};
// The print covers raw columns 148..747 and rows 76..355.
constexpr int kPrintW = 600, kPrintH = 280, kPrintX = 148, kPrintY = 76;
constexpr double kReference = 600;

sim::fingerprint::Impression Stripes() {
  sim::fingerprint::Impression p;
  p.image = sim::fingerprint::GrayImage(kPrintW, kPrintH, 255);
  p.contact = sim::fingerprint::Grid<uint8_t>(kPrintW, kPrintH, 1);
  for (int y = 0; y < kPrintH; ++y)
    for (int x = 0; x < kPrintW; ++x)
      if (x % 8 < 4) p.image.at(x, y) = 0;
  return p;
}

const FramePairScene& Scene() {
  static const FramePairScene scene = [] {
    SceneSettings s;
    s.width = kW;
    s.height = kH;
    s.bands = kBands;
    s.reference_exposure = kReference;
    s.seed = 11;
    return FramePairScene(s, Stripes(),
                          std::make_shared<AffineOutputToRaw>(kPrintW, kPrintH, Point{1, 1},
                                                              Point{kPrintX, kPrintY}));
  }();
  return scene;
}

FrameConditions Conditions(double exposure, double contact, uint64_t frame) {
  FrameConditions c;
  c.exposure = exposure;
  c.finger.contact = contact;
  c.finger.phase = contact > 0 ? PresencePhase::kHold : PresencePhase::kEmpty;
  c.frame_number = frame;
  return c;
}

uint8_t At(const std::vector<uint8_t>& f, int x, int y) { return f[size_t(y) * kW + x]; }

struct Stats {
  double mean = 0;
  double share_at_most_1 = 0;
  double share_255 = 0;
};

Stats Region(const std::vector<uint8_t>& f, RawRect r) {
  Stats s;
  double n = 0;
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x) {
      const int v = At(f, x, y);
      s.mean += v, s.share_at_most_1 += v <= 1, s.share_255 += v == 255, ++n;
    }
  s.mean /= n, s.share_at_most_1 /= n, s.share_255 /= n;
  return s;
}

// The hosts' dark-point rule: at every 8th row and 4th column inside the
// bands, the local mean (below + 4 x centre + right + above + left + 4) / 8
// must stay above the frame minimum + 5, or an empty frame reads as a finger.
int LowestBandMeanAboveMinimum(const std::vector<uint8_t>& f) {
  const int m0 = *std::min_element(f.begin(), f.end());
  int lowest = 1000;
  for (int y = kBands.top + 1; y < kBands.bottom; y += 8)
    for (int x = kBands.left + 1; x < kBands.right; x += 4) {
      const int s = (At(f, x, y + 1) + 4 * At(f, x, y) + At(f, x + 1, y) + At(f, x, y - 1) +
                     At(f, x - 1, y) + 4) /
                    8;
      lowest = std::min(lowest, s - m0);
    }
  return lowest;
}

TEST(FramePairSceneTest, EmptyBandsStayAboveTheFrameMinimumAcrossTheExposureRange) {
  // The hosts alternate a fifth of the reference and 1.665 times it while
  // they look for a finger, and start at the reference.
  for (const double share : {0.2, 0.5, 1.0, 1.665}) {
    for (uint64_t frame : {1, 2, 3}) {
      const auto f = Scene().Render(Conditions(kReference * share, 0, frame));
      EXPECT_GT(LowestBandMeanAboveMinimum(f), 5) << "exposure share " << share;
    }
  }
}

TEST(FramePairSceneTest, PlatenIsShadedSmoothlyAndDarkerOnlyOutsideTheBands) {
  const double level = Scene().settings().platen_level;
  double lo = 1e9, hi = 0;
  for (int y = kBands.top; y <= kBands.bottom; y += 4)
    for (int x = kBands.left; x <= kBands.right; x += 4) {
      lo = std::min(lo, Scene().PlatenLevel(x, y));
      hi = std::max(hi, Scene().PlatenLevel(x, y));
      // Neighbours differ by a fraction of a level: no steps.
      EXPECT_LT(std::abs(Scene().PlatenLevel(x + 1, y) - Scene().PlatenLevel(x, y)), 0.5);
    }
  EXPECT_GE(lo, level * 0.94);
  EXPECT_LE(hi, level * 1.06);
  EXPECT_GT(hi - lo, 2) << "the platen is shaded, not flat";
  for (const auto& [x, y] : {std::pair{0, 0}, {kW - 1, 0}, {0, kH - 1}, {kW - 1, kH - 1}})
    EXPECT_LT(Scene().PlatenLevel(x, y), lo * 0.7);
}

TEST(FramePairSceneTest, EveryFrameHasItsOwnNoiseAndBrightnessButReplaysForItsNumber) {
  const auto a = Scene().Render(Conditions(kReference, 0, 5));
  const auto b = Scene().Render(Conditions(kReference, 0, 6));
  EXPECT_EQ(a, Scene().Render(Conditions(kReference, 0, 5)));
  EXPECT_NE(a, b);
  double sum = 0, sq = 0, n = 0;
  for (int y = kBands.top; y <= kBands.bottom; ++y)
    for (int x = kBands.left; x <= kBands.right; ++x) {
      const double d = double(At(a, x, y)) - At(b, x, y);
      sum += d, sq += d * d, ++n;
    }
  const double mean = sum / n;
  const double sigma_of_difference = std::sqrt(sq / n - mean * mean);
  // Two frames of noise sigma 1 (and rounding) differ by about 1.4.
  EXPECT_GT(sigma_of_difference, 1.1);
  EXPECT_LT(sigma_of_difference, 1.9);
  // The means of many frames spread with the brightness jitter.
  double lo = 1e9, hi = 0;
  for (uint64_t frame = 10; frame < 20; ++frame) {
    const double m = Region(Scene().Render(Conditions(kReference, 0, frame)), kBands).mean;
    lo = std::min(lo, m), hi = std::max(hi, m);
  }
  EXPECT_GT(hi - lo, 0.5);
}

TEST(FramePairSceneTest, BrightnessFollowsExposureAndSaturatesHigh) {
  const double level = Region(Scene().Render(Conditions(kReference, 0, 1)), kBands).mean;
  for (const double share : {0.25, 0.5, 0.75}) {
    const double m = Region(Scene().Render(Conditions(kReference * share, 0, 1)), kBands).mean;
    const double expected = (level + 4) * share - 4;  // light scales, the black offset stays
    EXPECT_NEAR(m, expected, 0.05 * expected) << "share " << share;
  }
  const Stats bright = Region(Scene().Render(Conditions(kReference * 2, 0, 1)), kBands);
  EXPECT_GT(bright.share_255, 0.95);
}

TEST(FramePairSceneTest, FingerIsDarkerAndItsRidgesReachBlackAtLowExposure) {
  const RawRect print{kPrintX + 20, kPrintY + 20, kPrintX + kPrintW - 20, kPrintY + kPrintH - 20};
  const Stats empty = Region(Scene().Render(Conditions(kReference, 0, 1)), print);
  const Stats finger = Region(Scene().Render(Conditions(kReference, 1, 1)), print);
  EXPECT_LT(finger.mean, 0.6 * empty.mean);
  EXPECT_LT(finger.share_at_most_1, 0.01) << "at the reference the ridges stay above black";
  const Stats low = Region(Scene().Render(Conditions(kReference * 0.2, 1, 1)), print);
  EXPECT_GT(low.share_at_most_1, 0.35) << "half the print is ridge";
  EXPECT_EQ(Region(Scene().Render(Conditions(kReference * 0.2, 0, 1)), print).share_at_most_1, 0);
}

TEST(FramePairSceneTest, ContactGrowsFromTheCentreAndDriftMovesThePrint) {
  const RawRect print{kPrintX, kPrintY, kPrintX + kPrintW - 1, kPrintY + kPrintH - 1};
  const double empty = Region(Scene().Render(Conditions(kReference, 0, 1)), print).mean;
  const double half = Region(Scene().Render(Conditions(kReference, 0.5, 1)), print).mean;
  const double full = Region(Scene().Render(Conditions(kReference, 1, 1)), print).mean;
  EXPECT_LT(full, half);
  EXPECT_LT(half, empty);
  // Ridges on columns x % 8 < 4 of the print: a drift of 4 pixels swaps
  // ridge and valley columns.
  FrameConditions moved = Conditions(kReference, 1, 1);
  moved.finger.offset = {4, 0};
  const auto still = Scene().Render(Conditions(kReference, 1, 1));
  const auto shifted = Scene().Render(moved);
  const int y = kPrintY + kPrintH / 2;
  EXPECT_GT(At(still, kPrintX + 100, y), At(still, kPrintX + 104, y) + 40);
  EXPECT_LT(At(shifted, kPrintX + 100, y) + 40, At(shifted, kPrintX + 104, y));
}

// The materials, measured on the stripes' ridge columns: live skin leaves its ridges grey, presses
// hardest at the centre and touches in patches; a flat fake has less contrast and touches evenly.
// Vignetting darkens the corners of the empty platen only.
TEST(FramePairSceneTest, MaterialsShapeTheFingerAndVignettingTheCorners) {
  const auto scene = [](void (*use)(SceneSettings&), double vignetting) {
    SceneSettings s = Scene().settings();
    if (use != nullptr) use(s);
    s.vignetting = vignetting;
    return FramePairScene(s, Stripes(),
                          std::make_shared<AffineOutputToRaw>(kPrintW, kPrintH, Point{1, 1},
                                                              Point{kPrintX, kPrintY}));
  };
  // Mean ridge and valley level over a square of print columns around (cx, cy); cx - 20 starts a
  // stripe period.
  struct Tones {
    double ridge = 0, valley = 0;
  };
  const auto tones = [](const std::vector<uint8_t>& f, int cx, int cy) {
    Tones t;
    int n = 0;
    for (int y = cy - 20; y <= cy + 20; ++y)
      for (int x = cx - 20; x < cx + 20; x += 8) {
        t.ridge += At(f, kPrintX + x + 1, y) + At(f, kPrintX + x + 2, y);
        t.valley += At(f, kPrintX + x + 5, y) + At(f, kPrintX + x + 6, y);
        n += 2;
      }
    t.ridge /= n, t.valley /= n;
    return t;
  };
  const int cy = kPrintY + kPrintH / 2;
  const auto live = scene(UseLiveSkin, 0).Render(Conditions(kReference, 1, 1));
  const auto fake = scene(UseFlatFake, 0).Render(Conditions(kReference, 1, 1));
  const auto plain = Scene().Render(Conditions(kReference, 1, 1));
  const Tones plain_centre = tones(plain, kPrintW / 2, cy);
  const Tones live_centre = tones(live, kPrintW / 2, cy);
  const Tones live_rim = tones(live, 44, cy);
  const Tones fake_centre = tones(fake, kPrintW / 2, cy);
  const Tones fake_rim = tones(fake, 44, cy);
  EXPECT_GT(live_centre.ridge, plain_centre.ridge + 5) << "live ridges are not black";
  EXPECT_GT(live_rim.ridge, live_centre.ridge + 10) << "contact fades towards the rim";
  EXPECT_GT(live_centre.valley - live_centre.ridge, 1.5 * (fake_centre.valley - fake_centre.ridge))
      << "the fake has less contrast";
  EXPECT_NEAR(fake_rim.ridge, fake_centre.ridge, 0.1 * fake_centre.ridge) << "pressed evenly";

  const auto vignetted = scene(nullptr, 0.3);
  const RawRect centre{kW / 2 - 20, kH / 2 - 20, kW / 2 + 20, kH / 2 + 20};
  EXPECT_NEAR(vignetted.PlatenLevel(kW / 2, kH / 2), Scene().PlatenLevel(kW / 2, kH / 2), 0.5);
  EXPECT_LT(vignetted.PlatenLevel(0, 0), 0.75 * Scene().PlatenLevel(0, 0));
  EXPECT_NEAR(Region(vignetted.Render(Conditions(kReference, 0, 1)), centre).mean,
              Region(Scene().Render(Conditions(kReference, 0, 1)), centre).mean, 2.0);
}

TEST(FramePairSceneTest, RenderRefusesASmallBuffer) {
  std::vector<uint8_t> small(Scene().frame_size() - 1, 7);
  EXPECT_FALSE(Scene().Render(Conditions(kReference, 0, 1), small));
  EXPECT_EQ(small[0], 7);
}

TEST(PlacementScriptTest, PhasesFollowEachOtherByPairCount) {
  Placement p;
  p.empty = 2, p.press = 2, p.settle = 2, p.drift = {4, -2}, p.hold = 3, p.lift = 2;
  const auto script = PlacementScript(p);
  struct Row {
    int64_t pair;
    PresencePhase phase;
    double contact;
    double offset_x;
  };
  for (const Row& row :
       {Row{0, PresencePhase::kEmpty, 0, 0}, Row{1, PresencePhase::kEmpty, 0, 0},
        Row{2, PresencePhase::kPress, 0.5, 0}, Row{3, PresencePhase::kPress, 1, 0},
        Row{4, PresencePhase::kSettle, 1, 2}, Row{5, PresencePhase::kSettle, 1, 0},
        Row{6, PresencePhase::kHold, 1, 0}, Row{9, PresencePhase::kLift, 0.5, 0},
        Row{10, PresencePhase::kLift, 0, 0}, Row{50, PresencePhase::kEmpty, 0, 0}}) {
    const auto s = script.At(row.pair);
    EXPECT_EQ(s.phase, row.phase) << "pair " << row.pair;
    EXPECT_DOUBLE_EQ(s.contact, row.contact) << "pair " << row.pair;
    EXPECT_DOUBLE_EQ(s.offset.x, row.offset_x) << "pair " << row.pair;
  }
  EXPECT_FALSE(EmptyScript().At(1000).present());
}

}  // namespace
}  // namespace sim::frame_pair
