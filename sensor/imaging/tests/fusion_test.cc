// The two-frame fusion core and the differences between its family members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/exposure_fusion.h"
#include "imaging/fusion_workspace.h"
#include "imaging/gray_image.h"
#include "imaging/internal/fusion_stages.h"
#include "sensor/imaging/fusion_variant.h"

namespace sensor::imaging {
namespace {

using internal::BlendWeight;
using internal::ConsistencyVote;
using internal::PlaneLevels;
using internal::SharpenDarkness;

// Runs the two-frame fusion on small synthetic frames and checks the output, the half-size planes
// and the measured levels that RunFusion leaves in the FusionWorkspace. Frames owns the pixels,
// and view lends them to RunFusion, which writes into o; a test that compares two runs therefore
// copies o in between. Some tests call the stage functions directly with hand-worked numbers, and
// others run several family members on the same input to show where they differ. ReferenceSharpen
// repeats the sharpening from the planes of the latest run, so it must follow an unsharpened run
// on the same workspace.
struct Frames {
  Frames(int w, int h)
      : width(w), height(h), g(size_t(w) * h), a(g.size()), b(g.size()), o(g.size()) {}
  FusionFrames view() {
    // These are bare pointers into the vectors, so the view must not outlive this object or a
    // resize of its vectors.
    return {.background = g.data(),
            .frame_a = a.data(),
            .frame_b = b.data(),
            .out = o.data(),
            .width = width,
            .height = height};
  }
  int width, height;
  // g must stay declared before a, b and o: members are initialised in declaration order, and the
  // other three take their size from g.size().
  std::vector<uint8_t> g, a, b, o;
};

// A finger-like fixture: a shaded background, and frames with ridges of period 9 on it.
Frames Fingerish(int w, int h, uint32_t seed) {
  // The generator is drawn in a fixed order, three times per pixel, so the same seed and size give
  // the same frames again.
  std::mt19937 rng(seed);
  Frames f(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t p = size_t(y) * w + x;
      // The sum stays between 170 and 170 + 39 + 7 = 216, so the cast never wraps.
      f.g[p] = static_cast<uint8_t>(170 + (x + y) % 40 + rng() % 8);
      // On row 0, columns 0 to 3 get 0 and columns 4 to 7 get 70; each row further down moves the
      // pattern two columns to the left.
      const int ridge = ((x + 2 * y) / 4) % 2 ? 70 : 0;
      // The lowest value is 170 - 70 - 9 = 91, so the clamp at 0 does not flatten a ridge. The
      // cast to int keeps the subtraction signed.
      f.a[p] = static_cast<uint8_t>(std::max(0, f.g[p] - ridge - int(rng() % 10)));
      // B carries the same ridges at half the depth, 35 instead of 70, with noise of its own.
      f.b[p] = static_cast<uint8_t>(std::max(0, f.g[p] - ridge / 2 - int(rng() % 10)));
    }
  }
  return f;
}

// Shared starting point; tests change single fields of their copy. The ramp start of 176 lies
// inside the frames 300 and 352 wide, but beyond the right edge of those up to 120 wide.
FusionSettings FingerSettings() {
  return {.k_stretch = 1.0f,
          .k_detail = 0.4f,
          .k_sharpen = 0.03f,
          .raw_b = 1,
          .offset = 0,
          .ramp_start = 176,
          .ramp_gain = 64};
}

// Copies one row, so the result survives a later run on the same workspace. y counts rows of the
// half-size plane: a frame of 64 x 48 has rows 0 to 23 with 32 samples each.
std::vector<uint8_t> Row(const FusionWorkspace& ws, FusionPlane plane, int y) {
  const uint8_t* p = ws.Plane(plane) + size_t(y) * ws.half_width();
  return {p, p + ws.half_width()};
}

TEST(FusionTest, FrameEqualToTheBackgroundCorrectsToWhite) {
  Frames f = Fingerish(64, 48, 1);
  f.a = f.g;
  f.b = f.g;
  FusionWorkspace ws;
  FusionSettings settings = FingerSettings();
  // The shared settings have raw_b at 1; it is cleared here, before the corrected B plane is
  // checked as well as the A plane.
  settings.raw_b = 0;
  ASSERT_TRUE(RunFusion(kType5FusionVariant, f.view(), settings, ws));
  // 32 x 24 = 768 samples; a count of 255s equal to this means that no sample of the plane differs
  // from white.
  const size_t half = size_t(ws.half_width()) * ws.half_height();
  const uint8_t* a_half = ws.Plane(FusionPlane::kCorrectedAHalf);
  const uint8_t* b_half = ws.Plane(FusionPlane::kCorrectedBHalf);
  EXPECT_EQ(std::count(a_half, a_half + half, 255), static_cast<long>(half));
  EXPECT_EQ(std::count(b_half, b_half + half, 255), static_cast<long>(half));
}

TEST(FusionTest, AFlatRangeLimitsTheDetailTermToOneLevel) {
  Frames f(64, 48);
  std::fill(f.g.begin(), f.g.end(), 200);
  std::fill(f.a.begin(), f.a.end(), 150);
  std::fill(f.b.begin(), f.b.end(), 150);
  // The baseline has no stretch, detail or sharpening, so the second run differs from it in the
  // detail gain alone.
  FusionSettings flat{.k_stretch = 0, .k_detail = 0, .k_sharpen = 0, .raw_b = 1};
  FusionSettings strong = flat;
  strong.k_detail = 50.0f;  // (B - minimum mean) x gain / range - B = -150 unclamped
  FusionWorkspace ws;
  ASSERT_TRUE(RunFusion(kType5FusionVariant, f.view(), flat, ws));
  // The second run writes over f.o, so the first result has to be copied out.
  const std::vector<uint8_t> without_detail = f.o;
  ASSERT_TRUE(RunFusion(kType5FusionVariant, f.view(), strong, ws));
  for (size_t p = 0; p < f.o.size(); ++p) {
    // At most 51 levels of movement are allowed under a gain of 50, far below the 150 of an
    // unclamped term.
    ASSERT_LE(std::abs(f.o[p] - without_detail[p]), 51) << p;
    // B is 150 everywhere, so an unclamped term of -150 would pull the output down to 0.
    ASSERT_GT(f.o[p], 0) << p;
  }
}

TEST(FusionTest, MarginsReplicatedOnlyInTheModelMembers) {
  Frames f = Fingerish(64, 48, 2);
  FusionWorkspace module, type5;
  ASSERT_TRUE(RunFusion(kModuleFusionVariant, f.view(), FingerSettings(), module));
  ASSERT_TRUE(RunFusion(kType5FusionVariant, f.view(), FingerSettings(), type5));
  // One half-size row is 32 samples for a frame 64 wide; rows 0 and 23 below are the first and
  // last of 24.
  const std::vector<uint8_t> white(32, 255), black(32, 0);
  // The module leaves its margin rows at a constant: white for the means and the local maximum,
  // black for the local minimum.
  EXPECT_EQ(Row(module, FusionPlane::kBackgroundMean, 0), white);
  EXPECT_EQ(Row(module, FusionPlane::kFrameAMean, 23), white);
  EXPECT_EQ(Row(module, FusionPlane::kLocalMinimumMean, 0), black);
  EXPECT_EQ(Row(module, FusionPlane::kLocalMaximumMean, 23), white);
  // In the model member the margin is four rows deep: row 0 repeats row 4, and row 23 repeats row
  // 19.
  EXPECT_EQ(Row(type5, FusionPlane::kBackgroundMean, 0),
            Row(type5, FusionPlane::kBackgroundMean, 4));
  EXPECT_EQ(Row(type5, FusionPlane::kLocalMinimumMean, 23),
            Row(type5, FusionPlane::kLocalMinimumMean, 19));
  // Rules out that the rows above agree only because the whole plane is white.
  EXPECT_NE(Row(type5, FusionPlane::kBackgroundMean, 0), white);
  // The corrected A and B means get their margins in every member.
  EXPECT_EQ(Row(module, FusionPlane::kCorrectedBMean, 1),
            Row(module, FusionPlane::kCorrectedBMean, 4));
}

TEST(FusionVariantTest, AlphaThresholdOfTypeSeven) {
  // Background mean 100, A mean 68: 32 apart, above the module's 31, so alpha =
  // (68 - 100 + 80) / 16 = 3; type 7 keeps 2 up to 47. The background deviates 30 from its mean,
  // which gives beta 1; both deviate upwards.
  EXPECT_EQ(ConsistencyVote(kModuleFusionVariant, 130, 100, 90, 68), 3);
  EXPECT_EQ(ConsistencyVote(kType5FusionVariant, 130, 100, 90, 68), 3);
  EXPECT_EQ(ConsistencyVote(kType7FusionVariant, 130, 100, 90, 68), 2);
  // The A value 50 lies 18 below its mean of 68 while the background lies 30 above its own, so the
  // vote keeps its size of 2 and turns negative.
  EXPECT_EQ(ConsistencyVote(kType7FusionVariant, 130, 100, 50, 68), -2);  // opposite deviations
  EXPECT_EQ(ConsistencyVote(kModuleFusionVariant, 107, 100, 90, 68),
            0);  // background within 7 of its mean
}

TEST(FusionVariantTest, RangeLevelsCutThreeOrFivePercent) {
  Frames f = Fingerish(96, 80, 3);
  for (const FusionVariant* variant : {&kModuleFusionVariant, &kType5FusionVariant}) {
    FusionWorkspace ws;
    ASSERT_TRUE(RunFusion(*variant, f.view(), FingerSettings(), ws));
    // The levels are computed again from the plane the run left behind, with the member's own
    // percentage, and must equal those the run stored.
    const internal::LevelPair expected =
        PlaneLevels(ws.Plane(FusionPlane::kLocalMinimumMean), ws.half_width(), ws.half_height(),
                    variant->range_level_percent);
    EXPECT_EQ(ws.levels().range_lo, expected.lo);
    EXPECT_EQ(ws.levels().range_hi, expected.hi);
  }
  // On a ramp of 100 levels the cut moves by two levels at each end.
  std::vector<uint8_t> ramp(18 * 108);
  // Each row holds a single value, so every level has equally many samples and a percentage cut
  // removes whole levels: 5 - 3 = 2 percent of 100 levels is two.
  for (int y = 0; y < 108; ++y)
    for (int x = 0; x < 18; ++x) ramp[y * 18 + x] = static_cast<uint8_t>(y);
  const internal::LevelPair three = PlaneLevels(ramp.data(), 18, 108, 3);
  const internal::LevelPair five = PlaneLevels(ramp.data(), 18, 108, 5);
  EXPECT_EQ(five.lo - three.lo, 2);
  EXPECT_EQ(three.hi - five.hi, 2);
  EXPECT_EQ(PlaneLevels(ramp.data(), 8, 8, 3).lo, 255);  // no window centre
}

TEST(FusionVariantTest, BrightnessFlagOnlyWhereTheMemberHasIt) {
  // A dark background, and a frame equal to it on the right and black on the left: the
  // corrected frame (white on the right, light grey on the left) is brighter than the
  // background, so members with the flag do not blend at all.
  Frames f(64, 48);
  std::fill(f.g.begin(), f.g.end(), 40);
  f.a = f.g;
  // Blackens the left 32 of 64 columns in each row and leaves the right half equal to the
  // background.
  for (int y = 0; y < 48; ++y) std::fill_n(f.a.begin() + y * 64, 32, 0);
  f.b = f.a;
  FusionWorkspace type5, type7;
  ASSERT_TRUE(RunFusion(kType5FusionVariant, f.view(), FingerSettings(), type5));
  ASSERT_TRUE(RunFusion(kType7FusionVariant, f.view(), FingerSettings(), type7));
  // Both members get identical frames and settings, so the different flags come from the variant
  // alone.
  EXPECT_EQ(type5.levels().brightness_flag, 0);
  EXPECT_EQ(type7.levels().brightness_flag, 1);
  const uint8_t* w5 = type5.Plane(FusionPlane::kBlendWeight);
  const uint8_t* w7 = type7.Plane(FusionPlane::kBlendWeight);
  // A maximum of 0 over all 32 x 24 weights proves that none is set; for type 7 one weight above 0
  // is enough.
  EXPECT_EQ(*std::max_element(w5, w5 + 32 * 24), 0);
  EXPECT_GT(*std::max_element(w7, w7 + 32 * 24), 0);
}

TEST(FusionVariantTest, BlendWeightFactorAndLeftBoost) {
  // Corrected A mean 240: 255 - 15 x 8 = 135 in the module, 255 - 15 x 6 = 165 in the models.
  EXPECT_EQ(BlendWeight(kModuleFusionVariant, 240, 0, 1, 0, 100), 135);
  EXPECT_EQ(BlendWeight(kType5FusionVariant, 240, 0, 1, 0, 100), 165);
  EXPECT_EQ(BlendWeight(kType7FusionVariant, 240, 0, 1, 0, 100), 165);
  // At column 54 type 7 raises the weight by 60 / 50, from 165 to 198; at column 100 it is still
  // the plain 165.
  EXPECT_EQ(BlendWeight(kType7FusionVariant, 240, 0, 1, 0, 54), 165 * 60 / 50);
  // Further left the boost would exceed a byte, so the weight stops at 255. Type 5 has no boost
  // and keeps 165 at column 0.
  EXPECT_EQ(BlendWeight(kType7FusionVariant, 240, 0, 1, 0, 0), 255);
  EXPECT_EQ(BlendWeight(kType5FusionVariant, 240, 0, 1, 0, 0), 165);
  EXPECT_EQ(BlendWeight(kType5FusionVariant, 10, 100, 1, 0, 0),
            200);  // twice the structure value wins
  // The cap is applied after the weight is found: 165 is cut to 255 - 200 = 55.
  EXPECT_EQ(BlendWeight(kType5FusionVariant, 240, 0, 1, 200, 0), 55);  // capped by 255 - dark level
  EXPECT_EQ(BlendWeight(kType5FusionVariant, 240, 0, 0, 0, 0), 0);     // flag clear
}

TEST(FusionVariantTest, SharpeningTaperOfTypeSeven) {
  // With a corrected A mean of 0 the brightness term falls below zero, so twice the structure
  // value, 2 x 80 = 160, decides.
  EXPECT_EQ(SharpenDarkness(kType5FusionVariant, 0, 80, 20), 160.0f);
  // The product is 540, which is limited to 255.
  EXPECT_EQ(SharpenDarkness(kType7FusionVariant, 0, 80, 20), 255.0f);    // 160 x 108 / 32
  EXPECT_EQ(SharpenDarkness(kType7FusionVariant, 0, 30, 64), 120.0f);    // 60 x 64 / 32
  EXPECT_EQ(SharpenDarkness(kType7FusionVariant, 0, 80, 200), 160.0f);   // factor at least 1
  // Here the module uses the factor 6, although its blend weight uses 8.
  EXPECT_EQ(SharpenDarkness(kModuleFusionVariant, 250, 0, 20), 225.0f);  // 255 - 5 x 6
}

TEST(FusionTest, NoBrightSamplesUseWhiteAsTheBrightLevel) {
  // Flat corrected frame (corrected A mean about 127 after the stretch): no pixel above 230.
  Frames f(64, 48);
  std::mt19937 rng(8);
  std::fill(f.g.begin(), f.g.end(), 200);
  std::fill(f.a.begin(), f.a.end(), 100);
  // Values from 100 to 159 give B a local range to measure, unlike a flat frame.
  for (auto& p : f.b) p = static_cast<uint8_t>(100 + rng() % 60);
  FusionWorkspace ws;
  FusionSettings detail{.k_stretch = 0, .k_detail = 0.4f, .k_sharpen = 0, .raw_b = 1};
  ASSERT_TRUE(RunFusion(kType5FusionVariant, f.view(), detail, ws));
  EXPECT_EQ(ws.levels().bright, 255.0f);
  const std::vector<uint8_t> with_detail = f.o;
  // Only the detail gain changes between the runs, so any difference in the output is the detail
  // term's.
  detail.k_detail = 0;
  ASSERT_TRUE(RunFusion(kType5FusionVariant, f.view(), detail, ws));
  // With the local range measured (not forced to 1) the detail term moves pixels by more
  // than one level.
  int largest = 0;
  for (size_t p = 0; p < f.o.size(); ++p)
    largest = std::max(largest, std::abs(f.o[p] - with_detail[p]));
  EXPECT_GT(largest, 1);
}

// The sharpening as written: one raster pass in place over rows and columns 1 .. size - 2.
void ReferenceSharpen(const FusionVariant& variant, const FusionWorkspace& ws, float k_sharpen,
                      Frames& f) {
  // Both planes come from the latest RunFusion on ws, and f.o must hold that run's output before
  // sharpening.
  const uint8_t* a_mean = ws.Plane(FusionPlane::kCorrectedAMean);
  const uint8_t* structure = ws.Plane(FusionPlane::kStructure);
  for (int y = 1; y <= f.height - 2; ++y) {
    for (int x = 1; x <= f.width - 2; ++x) {
      // The planes have half the resolution, so each 2 x 2 block of pixels shares one sample.
      const size_t q = size_t(y / 2) * ws.half_width() + x / 2;
      // The darkness is cut to a whole number before it is used; keeping the fraction could change
      // a pixel by one level.
      const int d = static_cast<int>(SharpenDarkness(variant, a_mean[q], structure[q], x));
      // The sum includes the pixel itself. The row above and the pixel to the left have been
      // sharpened already, while the others are still untouched, so the order of the loops is part
      // of the result.
      int window = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) window += f.o[size_t(y + dy) * f.width + x + dx];
      uint8_t& p = f.o[size_t(y) * f.width + x];
      // For a pixel of 100 among eight neighbours of 90 the window is 820 and 9 x 100 - 820 = 80;
      // with d = 0 and a gain of 0.2 this adds about 15.9, and the pixel becomes 115.
      const float v =
          static_cast<float>(255 - d) * k_sharpen * static_cast<float>(9 * p - window) / 256.0f +
          static_cast<float>(p);
      // The clamp must come before the cast, since converting a float outside the byte range is
      // undefined.
      p = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  }
}

TEST(FusionTest, SharpeningMatchesOneRasterPass) {
  for (const FusionVariant* variant : {&kType5FusionVariant, &kType7FusionVariant}) {
    // The sizes cover an odd height, a plain even frame and one hardly larger than the 3 x 3
    // window.
    for (const auto& size : {std::pair{300, 433}, std::pair{64, 48}, std::pair{6, 7}}) {
      SCOPED_TRACE(::testing::Message() << size.first << "x" << size.second);
      Frames f = Fingerish(size.first, size.second, 12);
      FusionSettings settings = FingerSettings();
      settings.k_sharpen = 0.2f;  // strong, so that the in-place order matters
      FusionWorkspace ws;
      ASSERT_TRUE(RunFusion(*variant, f.view(), settings, ws));
      const std::vector<uint8_t> sharpened = f.o;
      // A second run without sharpening supplies both the starting pixels and the planes for the
      // reference pass.
      settings.k_sharpen = 0.0f;
      ASSERT_TRUE(RunFusion(*variant, f.view(), settings, ws));
      ReferenceSharpen(*variant, ws, 0.2f, f);
      EXPECT_EQ(f.o, sharpened);
    }
  }
}

TEST(FusionTest, RampStartingAtTheRightEdgeIsLeftOut) {
  Frames f = Fingerish(352, 64, 4);
  FusionSettings ramp_at_edge = FingerSettings();
  ramp_at_edge.ramp_start = 352;  // half width - ramp_start / 2 = 0
  FusionSettings no_ramp = ramp_at_edge;
  // A gain of 0 is the yardstick: a ramp with no columns left must give exactly the same output.
  no_ramp.ramp_gain = 0;
  FusionWorkspace ws;
  ASSERT_TRUE(RunFusion(kType5FusionVariant, f.view(), ramp_at_edge, ws));
  const std::vector<uint8_t> at_edge = f.o;
  ASSERT_TRUE(RunFusion(kType5FusionVariant, f.view(), no_ramp, ws));
  EXPECT_EQ(at_edge, f.o);
}

TEST(FusionTest, OddHeightLeavesTheLastRow) {
  Frames f = Fingerish(300, 433, 5);
  // 77 marks pixels that the fusion has not written.
  std::fill(f.o.begin(), f.o.end(), 77);
  FusionWorkspace ws;
  ASSERT_TRUE(RunFusion(kType7FusionVariant, f.view(), FingerSettings(), ws));
  EXPECT_TRUE(std::all_of(f.o.end() - 300, f.o.end(), [](uint8_t p) { return p == 77; }));
  // Row 431 is the last of the 2 x 216 rows covered; it must have changed, or the check above
  // would also pass for a fusion that writes nothing.
  EXPECT_FALSE(std::all_of(f.o.end() - 600, f.o.end() - 300, [](uint8_t p) { return p == 77; }));
}

TEST(FusionTest, AReusedWorkspaceGivesTheSameResultAsAFreshOne) {
  Frames x = Fingerish(96, 80, 6), y = Fingerish(120, 100, 7);
  FusionWorkspace fresh, reused;
  ASSERT_TRUE(RunFusion(kType7FusionVariant, x.view(), FingerSettings(), fresh));
  const std::vector<uint8_t> expected = x.o;
  // The other frame is larger in both directions, so the workspace holds bigger planes and old
  // samples when the smaller frame comes back.
  ASSERT_TRUE(RunFusion(kType7FusionVariant, y.view(), FingerSettings(), reused));
  ASSERT_TRUE(RunFusion(kType7FusionVariant, x.view(), FingerSettings(), reused));
  EXPECT_EQ(x.o, expected);
}

TEST(FusionTest, SmallAndOddFramesStayInsideTheirBuffers) {
  const int sizes[][2] = {{0, 0},   {1, 1},   {2, 2},   {3, 5},   {17, 9},
                          {18, 18}, {20, 35}, {34, 34}, {35, 36}, {9, 40}};
  for (const FusionVariant* variant :
       {&kModuleFusionVariant, &kType5FusionVariant, &kType7FusionVariant}) {
    for (const auto& size : sizes) {
      // The vectors hold exactly width x height bytes, so an access past the end leaves the
      // allocation, where a memory checker can see it.
      Frames f = Fingerish(size[0], size[1], 9);
      FusionWorkspace ws;
      EXPECT_TRUE(RunFusion(*variant, f.view(), FingerSettings(), ws));
    }
  }
  FusionWorkspace ws;
  // The buffers are a real 4 x 4; a Frames of width -4 would turn the width into a huge size_t and
  // fail to allocate.
  Frames f(4, 4);
  EXPECT_FALSE(RunFusion(kModuleFusionVariant,
                         {.background = f.g.data(),
                          .frame_a = f.a.data(),
                          .frame_b = f.b.data(),
                          .out = f.o.data(),
                          .width = -4,
                          .height = 4},
                         FingerSettings(), ws));
}

TEST(FusionTest, GrayImageFusionRefusesMismatchedSizes) {
  GrayImage background, a, b, out;
  background.Allocate(64, 48);
  a.Allocate(64, 48);
  // B is two rows shorter than the other images, which is enough for a refusal.
  b.Allocate(64, 46);
  out.Allocate(64, 48);
  // The calls below yield no status that is checked here, so a fill of 9 shows whether the output
  // was written.
  std::fill(out.data(), out.data() + out.ByteSize(), 9);
  background.FuseExposures(a, b, out, 1, 0, 0, 1, 0, 176, 64);
  EXPECT_EQ(std::count(out.data(), out.data() + out.ByteSize(), 9), 64 * 48);
  b.Allocate(64, 48);
  background.FuseExposures(a, b, out, 1, 0, 0, 1, 0, 176, 64);
  // One changed byte among the 3072 is enough to show that the matching sizes were accepted.
  EXPECT_LT(std::count(out.data(), out.data() + out.ByteSize(), 9), 64 * 48);
}

}  // namespace
}  // namespace sensor::imaging
