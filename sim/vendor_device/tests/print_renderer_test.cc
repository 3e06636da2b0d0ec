/*
 * Renders a striped print into raw sensor frames and checks the gray levels, noise, finger
 * contact, drift and geometry that come out. Make joins the print, a map from output to raw
 * pixels, a sensor response and a seed; Held supplies the conditions of one frame; MeanOver reads
 * the ridge or valley level back. Tests that compare exact levels set the noise to 0 first,
 * because the ready-made responses may carry some.
 */
#include "sim/vendor_device/print_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "sim/vendor_device/tests/test_print.h"

namespace sim::vendor_device {
namespace {

constexpr int kOut = 64;  // output image side
constexpr int kRawW = 100, kRawH = 80;
constexpr double kOffX = 18, kOffY = 8;

// Scale 1 and offset (18, 8) put the 64 x 64 output on raw columns 18 to 81 and rows 8 to 71, so a
// border of empty platen is left on every side for the background and noise checks.
std::shared_ptr<const OutputToRaw> Crop() {
  return std::make_shared<AffineOutputToRaw>(kOut, kOut, Point{1, 1}, Point{kOffX, kOffY});
}

PrintRenderer Make(SensorResponse response, uint64_t seed = 5) {
  return PrintRenderer(testing::StripedPrint(kOut, kOut), Crop(), kRawW, kRawH, response, seed);
}

// Full contact and no drift; exposure 100 at gain 1 is the reference at which levels come out
// unscaled.
FrameConditions Held(double exposure = 100, double gain = 1, uint64_t frame = 0) {
  FrameConditions c;
  c.finger.phase = PresencePhase::kHold;
  c.finger.contact = 1;
  c.exposure = exposure;
  c.gain = gain;
  c.frame_number = frame;
  return c;
}

// Mean over the output's ridge (or valley) columns, away from the edges.
double MeanOver(const std::vector<uint8_t>& raw, bool ridges) {
  double sum = 0;
  int n = 0;
  for (int y = 10; y < kOut - 10; ++y)
    for (int x = 8; x < kOut - 8; ++x) {
      // The print's ridges fill phases 0 to 3 of each 8 columns. Sampling the middle two of a
      // band, 1 and 2 or 5 and 6, keeps pixels blended across a ridge edge out of the mean.
      const int phase = x % 8;
      if (ridges ? (phase == 1 || phase == 2) : (phase == 5 || phase == 6)) {
        sum += raw[static_cast<size_t>(y + kOffY) * kRawW + static_cast<size_t>(x + kOffX)];
        ++n;
      }
    }
  return sum / n;
}

TEST(PrintRendererTest, EitherPolarity) {
  SensorResponse dark = SensorResponse::RidgesDark();
  SensorResponse bright = SensorResponse::RidgesBright();
  dark.noise_sigma = bright.noise_sigma = 0;
  const auto d = Make(dark).Render(Held());
  const auto b = Make(bright).Render(Held());
  EXPECT_NEAR(MeanOver(d, true), dark.ridge_level, 1);
  EXPECT_NEAR(MeanOver(d, false), dark.empty_level, 1);
  EXPECT_NEAR(MeanOver(b, true), bright.ridge_level, 1);
  EXPECT_NEAR(MeanOver(b, false), bright.empty_level, 1);
  // Raw pixels outside the output show the empty platen.
  EXPECT_EQ(d[0], static_cast<uint8_t>(dark.empty_level));
  EXPECT_EQ(b[0], static_cast<uint8_t>(bright.empty_level));
}

TEST(PrintRendererTest, BrightnessFollowsExposureAndGainThenSaturates) {
  SensorResponse r = SensorResponse::RidgesDark();
  r.noise_sigma = 0;
  const PrintRenderer renderer = Make(r);
  // Light scales only the part above the black level: black + (level - black) * exposure / 100 *
  // gain, cut at 255. The 210 in the table is the empty level of RidgesDark written out, so the
  // two must change together.
  const double black = r.black_level;
  struct Case {
    double exposure, gain, expected_valley;
  } cases[] = {
      {100, 1, 210},                       // reference
      {50, 1, black + (210 - black) / 2},  // half the light
      {50, 2, 210},                        // gain makes up for it
      {25, 1, black + (210 - black) / 4},
      {200, 1, 255},  // clipped
      {0, 1, black},  // no light: the black level
  };
  for (const Case& c : cases) {
    const auto raw = renderer.Render(Held(c.exposure, c.gain));
    EXPECT_NEAR(MeanOver(raw, false), c.expected_valley, 1)
        << "exposure " << c.exposure << " gain " << c.gain;
  }
  const auto over = renderer.Render(Held(400));
  // An exact 255 means that each sampled valley pixel clipped, since a single lower one would pull
  // the mean down.
  EXPECT_EQ(MeanOver(over, false), 255) << "saturated valleys";
  EXPECT_LT(MeanOver(over, true), 255) << "ridges still below the clip at 4x";
}

TEST(PrintRendererTest, NoiseDiffersPerFrameButReplaysPerSeed) {
  const SensorResponse r = SensorResponse::RidgesDark();  // sigma 2
  const auto f0 = Make(r, 5).Render(Held(100, 1, 0));
  const auto f0_again = Make(r, 5).Render(Held(100, 1, 0));
  const auto f1 = Make(r, 5).Render(Held(100, 1, 1));
  const auto other_seed = Make(r, 6).Render(Held(100, 1, 0));
  EXPECT_EQ(f0, f0_again);
  EXPECT_NE(f0, f1);
  EXPECT_NE(f0, other_seed);
  // Its size: the spread of the empty border about its level.
  double sum = 0, sq = 0;
  int n = 0;
  for (int y = 0; y < kRawH; ++y)
    for (int x = 0; x < 10; ++x) {
      // Columns 0 to 9 lie left of the crop, which begins at column 18, so these pixels differ
      // from the empty level by noise alone.
      const double v = f1[static_cast<size_t>(y) * kRawW + x] - r.empty_level;
      sum += v, sq += v * v, ++n;
    }
  EXPECT_NEAR(sum / n, 0, 0.5);
  EXPECT_NEAR(std::sqrt(sq / n), r.noise_sigma, 0.5);
}

TEST(PrintRendererTest, PresenceContactAndDrift) {
  SensorResponse r = SensorResponse::RidgesDark();
  r.noise_sigma = 0;
  const PrintRenderer renderer = Make(r);
  FrameConditions empty;
  const auto e = renderer.Render(empty);
  EXPECT_TRUE(std::all_of(e.begin(), e.end(), [&](uint8_t v) { return v == r.empty_level; }));

  FrameConditions pressing = Held();
  pressing.finger.contact = 0.3;
  const auto p = renderer.Render(pressing);
  const auto full = renderer.Render(Held());
  const auto dark_pixels = [&](const std::vector<uint8_t>& raw) {
    return std::count_if(raw.begin(), raw.end(), [](uint8_t v) { return v < 100; });
  };
  EXPECT_GT(dark_pixels(p), 0);
  EXPECT_LT(dark_pixels(p), dark_pixels(full) / 2) << "a finger coming down touches less";

  FrameConditions drifted = Held();
  // MeanOver samples output columns 8 to 55, so a drift of 4 in either direction still reads
  // inside the print's columns 0 to 63.
  drifted.finger.offset = {4, 0};  // half a ridge period: ridges and valleys swap
  const auto d = renderer.Render(drifted);
  EXPECT_NEAR(MeanOver(d, true), r.empty_level, 1);
  EXPECT_NEAR(MeanOver(d, false), r.ridge_level, 1);
}

TEST(PrintRendererTest, NumericInverseMatchesTheClosedForm) {
  // A mapping a model would write as code: scale and offset, as a function.
  const auto as_function = std::make_shared<FunctionOutputToRaw>(kOut, kOut, [](Point p) {
    return Point{p.x * 1.25 + 10, p.y * 0.9 + 5};
  });
  const auto as_affine =
      std::make_shared<AffineOutputToRaw>(kOut, kOut, Point{1.25, 0.9}, Point{10, 5});
  SensorResponse r = SensorResponse::RidgesDark();
  const PrintRenderer a(testing::StripedPrint(kOut, kOut), as_function, kRawW, kRawH, r, 1);
  const PrintRenderer b(testing::StripedPrint(kOut, kOut), as_affine, kRawW, kRawH, r, 1);
  int shown = 0;
  for (int y = 0; y < kRawH; ++y)
    for (int x = 0; x < kRawW; ++x) {
      const auto pa = a.OutputAt(x, y);
      const auto pb = b.OutputAt(x, y);
      ASSERT_EQ(pa.has_value(), pb.has_value()) << x << "," << y;
      if (!pa) continue;
      ++shown;
      EXPECT_NEAR(pa->x, pb->x, 1e-3);
      EXPECT_NEAR(pa->y, pb->y, 1e-3);
    }
  // Guards against the two maps agreeing only because neither shows anything: the output covers
  // about 80 x 57.6 = 4608 raw pixels, above 64 * 64 = 4096.
  EXPECT_GT(shown, kOut * kOut);  // 1.25 x 0.9 of the output's area
  // Both renderers have seed 1 and frame 0, so their noise is the same and whole frames can be
  // compared.
  EXPECT_EQ(a.Render(Held()), b.Render(Held()));
}

TEST(PrintRendererTest, RefusesAShortBuffer) {
  const PrintRenderer renderer = Make(SensorResponse::RidgesDark());
  std::vector<uint8_t> small(renderer.frame_size() - 1, 7);
  EXPECT_FALSE(renderer.Render(Held(), small));
  EXPECT_EQ(small[0], 7);
}

}  // namespace
}  // namespace sim::vendor_device
