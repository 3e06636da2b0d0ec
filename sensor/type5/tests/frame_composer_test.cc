// The type-5 frame step's image operations: transpose, sensing-area resize, composition and its
// cropped-window mode.
#include "sensor/type5/frame_composer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/bicubic_resize.h"
#include "imaging/exposure_fusion.h"
#include "imaging/fusion_workspace.h"
#include "sensor/imaging/fusion_variant.h"
#include "sensor/type5/frame_geometry.h"
#include "sensor/type5/frame_step.h"

namespace sensor::type5 {
namespace {

using Image = std::vector<uint8_t>;

// Steps of 7 per row and 3 per column make swapped axes visible: row 1, column 0 holds 7, but row
// 0, column 1 holds 3.
Image RawRamp() {
  Image frame(kRawSize);
  for (int r = 0; r < kRawHeight; ++r)
    for (int c = 0; c < kRawWidth; ++c)
      frame[size_t(r) * kRawWidth + c] = static_cast<uint8_t>((r * 7 + c * 3) % 256);
  return frame;
}

// The transpose works in place, so the raw ramp is kept apart for the comparison. Raw row c,
// column i has to land in row i, column c, which makes a row kRawHeight pixels long.
TEST(FrameComposerTest, TransposeTurnsTheFrameIntoPortrait) {
  FrameComposer composer;
  const Image raw = RawRamp();
  Image frame = raw;
  ASSERT_TRUE(composer.TransposeFrame(frame.data()));
  for (int i = 0; i < kRawWidth; ++i)
    for (int c = 0; c < kRawHeight; ++c)
      ASSERT_EQ(frame[size_t(i) * kRawHeight + c], raw[size_t(c) * kRawWidth + i])
          << "row " << i << " column " << c;
}

// The plain reference: crop the centred window of the transposed frame, resize to 352 x 496.
Image ReferenceGeometry(const Image& transposed, int crop_width, int crop_height) {
  // The window is limited to the transposed frame, whose width is the raw height; a crop of 500 x
  // 1000 therefore becomes the whole frame.
  const int cw = std::min(crop_width, kRawHeight), ch = std::min(crop_height, kRawWidth);
  Image crop(size_t(cw) * ch), out(kWorkSize, 0);
  imaging::CropCentre(transposed.data(), kRawHeight, kRawWidth, crop.data(), cw, ch);
  std::vector<const uint8_t*> source(ch);
  std::vector<uint8_t*> target(kWorkHeight);
  for (int y = 0; y < ch; ++y) source[y] = crop.data() + size_t(y) * cw;
  for (int y = 0; y < kWorkHeight; ++y) target[y] = out.data() + size_t(y) * kWorkWidth;
  imaging::ResizeBicubic(source.data(), target.data(), cw, ch, kWorkWidth, kWorkHeight);
  return out;
}

TEST(FrameComposerTest, GeometryMatchesCropAndResize) {
  struct Case {
    const char* why;
    int crop_width, crop_height;
  } cases[] = {
      {"default sensing area", kDefaultCropWidth, kDefaultCropHeight},
      {"calibrated 355 x 825 at 320 x 480 scale", 390, 852},
      {"smaller calibrated area", 300, 700},
      {"area larger than the frame is limited to it", 500, 1000},
      {"smallest area the resize can read", 4, 4},
  };
  Image transposed = RawRamp();
  FrameComposer composer;
  ASSERT_TRUE(composer.TransposeFrame(transposed.data()));
  // One composer serves all cases, so each SetCrop must fully replace the geometry of the case
  // before it.
  for (const Case& c : cases) {
    ASSERT_TRUE(composer.SetCrop(c.crop_width, c.crop_height)) << c.why;
    // Filled with 77 while the reference starts from 0, so a pixel the composer left unwritten
    // would show up as a difference.
    Image out(kWorkSize, 77);
    ASSERT_TRUE(composer.NormalizeFrameGeometry(transposed.data(), out.data())) << c.why;
    EXPECT_EQ(out, ReferenceGeometry(transposed, c.crop_width, c.crop_height)) << c.why;
  }
}

// One case has too small a width and the other no height. A refused crop has to leave the default
// values in place, not half of the new ones.
TEST(FrameComposerTest, CropsTooSmallToResizeAreRefused) {
  FrameComposer composer;
  EXPECT_FALSE(composer.SetCrop(3, 852));
  EXPECT_FALSE(composer.SetCrop(390, 0));
  EXPECT_EQ(composer.crop_width(), kDefaultCropWidth);
  EXPECT_EQ(composer.crop_height(), kDefaultCropHeight);
}

// A finger-like working-size set: shaded background, ridges of period 9 in an elliptic area.
struct Frames {
  Image g, a, b;
};
Frames Fingerish(int w, int h, uint32_t seed) {
  // Drawing straight from a seeded mt19937 gives the same frames on every platform; the standard
  // distributions would not guarantee that.
  std::mt19937 rng(seed);
  Frames f{Image(size_t(w) * h), Image(size_t(w) * h), Image(size_t(w) * h)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t p = size_t(y) * w + x;
      // The ellipse reaches 0.4 of the width and 0.45 of the height from the centre, so the
      // borders stay free of ridges.
      const double dx = (x - w / 2.0) / (w * 0.4), dy = (y - h / 2.0) / (h * 0.45);
      const bool finger = dx * dx + dy * dy < 1.0;
      // Ranges from 170 to 170 + 39 + 7 = 216, so the byte cannot overflow.
      f.g[p] = static_cast<uint8_t>(170 + (x + y) % 40 + rng() % 8);
      // Stripes follow x + 2y in steps of 4: sums 4 to 7 are ridge, 8 to 11 valley. A gets the
      // full depth of 90 and B half of it. A never falls below 170 - 90 - 9 = 71, which Windowed
      // depends on.
      const int ridge = finger && ((x + 2 * y) / 4) % 2 ? 90 : 0;
      f.a[p] = static_cast<uint8_t>(std::max(0, f.g[p] - ridge - int(rng() % 10)));
      f.b[p] = static_cast<uint8_t>(std::max(0, f.g[p] - ridge / 2 - int(rng() % 10)));
    }
  }
  return f;
}

TEST(FrameComposerTest, AFrameEqualToTheBackgroundCorrectsToWhite) {
  Frames f = Fingerish(kWorkWidth, kWorkHeight, 1);
  FrameComposer composer;
  Image out(kWorkSize);
  CompositionSettings settings = EmptyCompositionSettings(false);  // B corrected too
  // The background serves as A and B too. The check reads the corrected half-size planes in the
  // workspace, ahead of the later fusion steps that could hide an error in the correction.
  ASSERT_TRUE(composer.ComposeFingerImage(f.g.data(), f.g.data(), f.g.data(), out.data(),
                                          kWorkHeight, kWorkWidth, settings));
  const imaging::FusionWorkspace& ws = composer.fusion_workspace();
  const size_t half = size_t(ws.half_width()) * ws.half_height();
  const uint8_t* af = ws.Plane(imaging::FusionPlane::kCorrectedAHalf);
  const uint8_t* bf = ws.Plane(imaging::FusionPlane::kCorrectedBHalf);
  EXPECT_TRUE(std::all_of(af, af + half, [](uint8_t v) { return v == 255; }));
  EXPECT_TRUE(std::all_of(bf, bf + half, [](uint8_t v) { return v == 255; }));
}

// Background darker than the corrected frame: the blend weight is 0, so with zero gains every
// output pixel is trunc(Bf x 255 / 256) and nothing else touches it.
TEST(FrameComposerTest, ZeroGainsLeaveTheSharpeningIdle) {
  constexpr int w = 64, h = 48;
  // Gm - Am = 40, limited to 16: Af = Bf = frame + 16 + 255 - 100, so Af is 231 and darker
  // than white (the sharpening gain is not 0), yet brighter than G, so the flag is 0.
  Image g(size_t(w) * h, 100), a(g.size(), 60), b(g.size(), 60);
  b[size_t(20) * w + 30] = 10;  // Bf = 181 there, 231 elsewhere
  FrameComposer composer;
  Image out(g.size());
  ASSERT_TRUE(composer.ComposeFingerImage(g.data(), a.data(), b.data(), out.data(), h, w,
                                          EmptyCompositionSettings(false)));
  EXPECT_EQ(composer.fusion_workspace().levels().brightness_flag, 0);
  // 231 x 255 / 256 = 230.1 and 181 x 255 / 256 = 180.3, truncated to 230 and 180. The single dark
  // pixel must stay single: any filter pass would spread it to its neighbours.
  Image expected(g.size(), 230);
  expected[size_t(20) * w + 30] = 180;
  EXPECT_EQ(out, expected);

  // The same frames sharpened: the dark pixel's neighbours change, so the check above would see
  // a sharpening pass.
  CompositionSettings sharpened = EmptyCompositionSettings(false);
  sharpened.fusion.k_sharpen = 0.03f;
  ASSERT_TRUE(
      composer.ComposeFingerImage(g.data(), a.data(), b.data(), out.data(), h, w, sharpened));
  EXPECT_NE(out, expected);
}

// The box excludes its bottom and right, while the marked rectangle includes them. In the first
// case the marked top 5 goes one back to 4 and two in to 6, and left 8 becomes 9 the same way;
// bottom 20 and right 30 stay, so the last marked row and column fall outside the box.
TEST(FrameComposerTest, WindowBoxFollowsTheMarkedRowsAndColumns) {
  constexpr int w = 40, h = 30;
  struct Case {
    const char* why;
    int top, left, bottom, right;  // marked rectangle, inclusive
    WindowBox box;
  } cases[] = {
      {"inner window: one back, then two in", 5, 8, 20, 30, {6, 9, 20, 30}},
      {"window from the first row", 0, 1, 20, 30, {2, 2, 20, 30}},
      {"a window too thin to move in", 10, 10, 11, 11, {9, 9, 11, 11}},
      {"one marked line gives a box one row high", 10, 5, 10, 30, {9, 6, 10, 30}},
      {"a line in the first row gives an empty box", 0, 5, 0, 30, {0, 6, 0, 30}},
  };
  for (const Case& c : cases) {
    // No case marks a corner of the frame, because the window is found by its difference from the
    // corner value, here 0.
    Image a(size_t(w) * h, 0);
    for (int y = c.top; y <= c.bottom; ++y)
      for (int x = c.left; x <= c.right; ++x) a[size_t(y) * w + x] = 100;
    const WindowBox box = FindWindowBox(a.data(), w, h);
    EXPECT_EQ(box.top, c.box.top) << c.why;
    EXPECT_EQ(box.left, c.box.left) << c.why;
    EXPECT_EQ(box.bottom, c.box.bottom) << c.why;
    EXPECT_EQ(box.right, c.box.right) << c.why;
  }
  // Nothing differs from the corner in a uniform frame, so the box falls back to the whole frame
  // rather than to an empty one.
  const Image uniform(size_t(w) * h, 37);
  const WindowBox whole = FindWindowBox(uniform.data(), w, h);
  EXPECT_EQ(whole.height(), h);
  EXPECT_EQ(whole.width(), w);
}

// Frames of working size whose window (A differing from its corner) spans the given rectangle;
// the rest of A is 0, as the transport's cropped frames are.
Frames Windowed(int top, int left, int bottom, int right) {
  // Only A is blanked, since the box is searched in A alone; G and B keep their full content. A is
  // at least 71 inside the rectangle, so every pixel there differs from the 0 outside.
  Frames f = Fingerish(kWorkWidth, kWorkHeight, 3);
  for (int y = 0; y < kWorkHeight; ++y)
    for (int x = 0; x < kWorkWidth; ++x)
      if (y < top || y > bottom || x < left || x > right) f.a[size_t(y) * kWorkWidth + x] = 0;
  return f;
}

// Gives the expected content of the box: the same rectangle is cut out of all three frames and
// composed as a frame of its own by a fresh composer.
Image ComposeDirect(const Frames& f, const WindowBox& box, const CompositionSettings& settings) {
  auto cut = [&](const Image& image) {
    Image out(size_t(box.width()) * box.height());
    for (int y = 0; y < box.height(); ++y)
      std::copy_n(image.begin() + (box.top + y) * kWorkWidth + box.left, box.width(),
                  out.begin() + y * box.width());
    return out;
  };
  const Image g = cut(f.g), a = cut(f.a), b = cut(f.b);
  Image out(g.size());
  FrameComposer composer;
  CompositionSettings whole = settings;
  // The cut is already the window; left on, the mode would search for another window inside it and
  // shrink the result.
  whole.cropped_window = false;
  EXPECT_TRUE(composer.ComposeFingerImage(g.data(), a.data(), b.data(), out.data(), box.height(),
                                          box.width(), whole));
  return out;
}

// The boxes are one row and one column smaller than the marked distance suggests: rows 40 to 441
// give the box 41 to 441, 400 high, and columns 30 to 301 give 270 wide. The second case gives 399
// x 269, the third 177 columns.
TEST(FrameComposerTest, CroppedWindowComposesTheBoxOnWhite) {
  struct Case {
    const char* why;
    int top, left, bottom, right;
  } cases[] = {
      {"even box", 40, 30, 441, 301},
      {"odd height and width", 41, 31, 441, 301},
      {"box of 177 columns", 40, 30, 440, 208},
  };
  for (const Case& c : cases) {
    const Frames f = Windowed(c.top, c.left, c.bottom, c.right);
    const WindowBox box = FindWindowBox(f.a.data(), kWorkWidth, kWorkHeight);
    FrameComposer composer;
    // Starts at 0 so that the white around the box has to be written by the composer.
    Image out(kWorkSize, 0);
    ASSERT_TRUE(composer.ComposeFingerImage(f.g.data(), f.a.data(), f.b.data(), out.data(),
                                            kWorkHeight, kWorkWidth,
                                            FingerCompositionSettings(true)))
        << c.why;
    const Image direct = ComposeDirect(f, box, FingerCompositionSettings(true));
    for (int y = 0; y < kWorkHeight; ++y) {
      for (int x = 0; x < kWorkWidth; ++x) {
        const bool inside = y >= box.top && y < box.bottom && x >= box.left && x < box.right;
        const uint8_t expected =
            inside ? direct[size_t(y - box.top) * box.width() + x - box.left] : 255;
        ASSERT_EQ(out[size_t(y) * kWorkWidth + x], expected) << c.why << " at " << y << "," << x;
      }
    }
  }
}

TEST(FrameComposerTest, AnOddBoxFillsItsLastRowAndColumnFromTheNeighbour) {
  const Frames f = Windowed(41, 31, 441, 301);
  const WindowBox box = FindWindowBox(f.a.data(), kWorkWidth, kWorkHeight);
  // Guards the test itself: marked rows 41 to 441 give a height of 399 and columns 31 to 301 a
  // width of 269. With an even box the comparisons below would not apply.
  ASSERT_EQ(box.height() % 2, 1);
  ASSERT_EQ(box.width() % 2, 1);
  FrameComposer composer;
  Image out(kWorkSize, 0);
  ASSERT_TRUE(composer.ComposeFingerImage(f.g.data(), f.a.data(), f.b.data(), out.data(),
                                          kWorkHeight, kWorkWidth,
                                          FingerCompositionSettings(true)));
  // Runs over the full box width, so the corner pixel is covered here and again by the column
  // loop.
  for (int x = box.left; x < box.right; ++x)
    ASSERT_EQ(out[size_t(box.bottom - 1) * kWorkWidth + x],
              out[size_t(box.bottom - 2) * kWorkWidth + x]);
  for (int y = box.top; y < box.bottom; ++y)
    ASSERT_EQ(out[size_t(y) * kWorkWidth + box.right - 1],
              out[size_t(y) * kWorkWidth + box.right - 2]);
}

TEST(FrameComposerTest, AUniformFrameAComposesTheWholeFrame) {
  Frames f = Fingerish(kWorkWidth, kWorkHeight, 5);
  // A constant A holds no window although the mode is on. The result must equal that of a second
  // composer with the mode off, which shares no workspace with the first.
  std::fill(f.a.begin(), f.a.end(), 120);
  FrameComposer cropped, whole;
  Image with_window(kWorkSize), without(kWorkSize);
  ASSERT_TRUE(cropped.ComposeFingerImage(f.g.data(), f.a.data(), f.b.data(), with_window.data(),
                                         kWorkHeight, kWorkWidth, FingerCompositionSettings(true)));
  ASSERT_TRUE(whole.ComposeFingerImage(f.g.data(), f.a.data(), f.b.data(), without.data(),
                                       kWorkHeight, kWorkWidth, FingerCompositionSettings(false)));
  EXPECT_EQ(with_window, without);
}

TEST(FrameComposerTest, ABoxTooThinToFuseLeavesAWhiteImage) {
  // Row 100 alone gives top 99 and bottom 100. Composing still succeeds, and the zero-filled
  // output must come back white all over.
  const Frames f = Windowed(100, 30, 100, 300);  // one marked row: a box one row high
  FrameComposer composer;
  Image out(kWorkSize, 0);
  ASSERT_TRUE(composer.ComposeFingerImage(f.g.data(), f.a.data(), f.b.data(), out.data(),
                                          kWorkHeight, kWorkWidth,
                                          FingerCompositionSettings(true)));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 255; }));
}

// The detail ramp grows from half-resolution column rampStart / 2 = 88 to the right edge. A box of
// 177 columns or fewer ends at or before it (the divisor W2 - 88 is 0 or negative): no ramp.
TEST(FrameComposerTest, NarrowFramesHaveNoRamp) {
  struct Case {
    int width;
    bool ramp_shows;
  } cases[] = {{160, false}, {176, false}, {177, false}, {200, true}};
  // Half widths are 80, 88, 88 and 100, so the divisor is -8, 0, 0 and 12; 177 / 2 rounds down to
  // 88. Only the last width leaves columns for the ramp.
  for (const Case& c : cases) {
    const Frames f = Fingerish(c.width, 120, 9);
    CompositionSettings with_ramp = FingerCompositionSettings(false);
    CompositionSettings without_ramp = with_ramp;
    // The two settings differ in this gain alone, so any difference between the images comes from
    // the ramp.
    without_ramp.fusion.ramp_gain = 0;
    FrameComposer composer;
    Image ramped(f.g.size()), flat(f.g.size());
    ASSERT_TRUE(composer.ComposeFingerImage(f.g.data(), f.a.data(), f.b.data(), ramped.data(), 120,
                                            c.width, with_ramp));
    ASSERT_TRUE(composer.ComposeFingerImage(f.g.data(), f.a.data(), f.b.data(), flat.data(), 120,
                                            c.width, without_ramp));
    EXPECT_EQ(ramped != flat, c.ramp_shows) << "width " << c.width;
  }
}

// A raw finger pair for the frame step: background frame, then N and A with ridges.
struct RawPair {
  Image background, n, a;
};
// Stripes are 5 pixels wide along c + r, so a shift of 5 swaps ridge and valley at every pixel: N
// then differs by 100 and A by 50 everywhere. The background is at least 200, so subtracting 100
// cannot wrap.
RawPair RawFinger(int shift) {
  RawPair p{Image(kRawSize), Image(kRawSize), Image(kRawSize)};
  for (int r = 0; r < kRawHeight; ++r) {
    for (int c = 0; c < kRawWidth; ++c) {
      const size_t i = size_t(r) * kRawWidth + c;
      p.background[i] = static_cast<uint8_t>(200 + (r + c) % 20);
      const int ridge = ((c + r + shift) / 5) % 2 ? 100 : 0;
      p.n[i] = static_cast<uint8_t>(p.background[i] - ridge);
      p.a[i] = static_cast<uint8_t>(p.background[i] - ridge / 2);
    }
  }
  return p;
}

TEST(FrameStepTest, ASteadyStreamAllocatesNothingAfterTheFirstPair) {
  FrameStep step;
  RawPair pair = RawFinger(0);
  // A background has to be taken and a stream begun before pairs are processed; the other stream
  // tests keep the same order.
  ASSERT_TRUE(step.TakeBackground(pair.background.data(), false));
  ASSERT_TRUE(step.BeginStream());
  for (int i = 0; i < 3; ++i) {
    // Frames are built anew for each pair because ProcessPair gets writable pointers and may
    // change them.
    RawPair frames = RawFinger(0);
    ASSERT_TRUE(step.ProcessPair(frames.n.data(), frames.a.data(), true, false));
  }
  // Read after three pairs, so buffers that grow while the stream settles are not held against it;
  // from here on the count must stand still.
  const uint64_t after_first = step.composer().allocation_count();
  for (int i = 0; i < 3; ++i) {
    RawPair frames = RawFinger(0);
    ASSERT_TRUE(step.ProcessPair(frames.n.data(), frames.a.data(), true, false));
    EXPECT_TRUE(step.last_pair_stable());
  }
  EXPECT_EQ(step.composer().allocation_count(), after_first);
}

TEST(FrameStepTest, AMovedFingerIsNotStable) {
  FrameStep step;
  RawPair first = RawFinger(0), moved = RawFinger(5);
  ASSERT_TRUE(step.TakeBackground(first.background.data(), false));
  ASSERT_TRUE(step.BeginStream());
  ASSERT_TRUE(step.ProcessPair(first.n.data(), first.a.data(), true, false));
  EXPECT_TRUE(step.last_pair_stable()) << "the first pair has nothing to move against";
  ASSERT_TRUE(step.ProcessPair(moved.n.data(), moved.a.data(), true, false));
  EXPECT_FALSE(step.last_pair_stable());
  // A new stream forgets the previous pair.
  step.EndStream();
  ASSERT_TRUE(step.BeginStream());
  // Differs from the moved pair before it, so it can only count as stable if the new stream has
  // dropped that pair.
  RawPair again = RawFinger(0);
  ASSERT_TRUE(step.ProcessPair(again.n.data(), again.a.data(), true, false));
  EXPECT_TRUE(step.last_pair_stable());
}

TEST(FrameStepTest, OutputIsTheCentreOfTheComposition) {
  FrameStep step;
  RawPair pair = RawFinger(0);
  ASSERT_TRUE(step.TakeBackground(pair.background.data(), false));
  // The stored background ends up transposed.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(step.background_frame()[size_t(i) * kRawHeight + 3],
              pair.background[size_t(3) * kRawWidth + i]);
  ASSERT_TRUE(step.BeginStream());
  // Without a finger the frame equal to the background composes to white.
  Image n = pair.background, a = pair.background;
  ASSERT_TRUE(step.ProcessPair(n.data(), a.data(), false, false));
  const uint8_t* out = step.output_image();
  // Allows 254 because a corrected white of 255 can leave the blend as trunc(255 x 255 / 256) =
  // 254.
  EXPECT_TRUE(std::all_of(out, out + kImageSize, [](uint8_t v) { return v >= 254; }));
}

TEST(FrameStepTest, PairsOutsideAStreamAreRefused) {
  FrameStep step;
  RawPair pair = RawFinger(0);
  // Neither a background nor a stream exists yet; the pair has to be refused by the return value.
  EXPECT_FALSE(step.ProcessPair(pair.n.data(), pair.a.data(), true, false));
}

}  // namespace
}  // namespace sensor::type5
