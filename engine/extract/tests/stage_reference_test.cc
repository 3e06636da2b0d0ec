// The optimised extraction stages against plain references written here
// straight from their definitions: per-pixel window sums added up pixel by
// pixel, the smoothing filter tap by tap, every binarisation window summed
// afresh, thinning recomputing each neighbour code from the image. A change
// of the golden extraction output that comes from one of these stages fails
// here first and names the stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/extract/direction_fields.h"
#include "engine/extract/image_filters.h"
#include "engine/extract/ridge_smoothing.h"
#include "engine/extract/smoothing_kernel.h"
#include "engine/extract/tests/test_images.h"
#include "engine/extract/thinning.h"

namespace engine {
namespace {

using testing::MakeImage;

// ---- Test images ----

struct NamedImage {
  std::string name;
  RowImage image;
};

// The generator is seeded per call and MakeImage calls the function row by row, so one seed gives
// the same picture on every run and a failing pixel can be reproduced.
RowImage RandomStageImage(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  return MakeImage(width, height, [&](int, int) { return static_cast<int>(rng() % 256); });
}

// A window of the fingerprint fixture, ridges reaching every border.
RowImage FixtureCrop(int left, int top, int width, int height) {
  // Reads the file again on each call and does not check the window, which must lie inside the 257
  // x 363 fixture. The crop used below ends at column 169 and row 209.
  const RowImage fixture = testing::FingerprintFixture();
  return MakeImage(width, height, [&](int x, int y) { return fixture[top + y][left + x]; });
}

// Grey images: gratings in several directions, a curved pattern with a
// flat patch, noise, the fixture, and sizes smaller than the windows.
std::vector<NamedImage> GreyImages() {
  // With radius 12 a direction window is 25 pixels wide, so the 9 pixel wide image never holds a
  // complete one, and the 4 x 3 image has just two pixels off its border.
  std::vector<NamedImage> images;
  images.push_back({"grating 0", testing::Grating(70, 50, 0, 9)});
  images.push_back({"grating 37", testing::Grating(61, 66, 37, 8, 60)});
  images.push_back({"grating 120", testing::Grating(48, 57, 120, 10, 110)});
  images.push_back({"whorl and flat patch", MakeImage(83, 71, [](int x, int y) {
                      // Near the lower right corner of the patch a clipped window sees nothing but
                      // grey 200. All its sums are 0 there, which exercises the case without
                      // direction.
                      if (x > 55 && y > 45) return 200;
                      const int dx = x - 30, dy = y - 35;
                      return (dx * dx + dy * dy) / 40 % 2 ? 40 : 215;
                    })});
  images.push_back({"noise", RandomStageImage(45, 52, 3)});
  images.push_back({"fixture", FixtureCrop(60, 110, 110, 100)});
  images.push_back({"narrow", RandomStageImage(9, 40, 5)});
  images.push_back({"tiny", RandomStageImage(4, 3, 7)});
  return images;
}

// Scans in row order over the size of `want`, so `got` must be at least that large; a larger `got`
// is not noticed. An empty string means no pixel differs.
std::string FirstDifference(const RowImage& got, const RowImage& want) {
  for (int y = 0; y < want.height(); ++y) {
    for (int x = 0; x < want.width(); ++x) {
      if (got[y][x] != want[y][x]) {
        return "at (" + std::to_string(x) + ", " + std::to_string(y) +
               "): " + std::to_string(got[y][x]) + " instead of " + std::to_string(want[y][x]);
      }
    }
  }
  return "";
}

// Compares texts instead of images so that a failure prints the position and both values. It
// expands to a plain EXPECT_EQ, so a message can be streamed after it and the test carries on
// after a failure.
#define EXPECT_SAME_IMAGE(got, want) EXPECT_EQ(FirstDifference(got, want), "")

// ---- Direction fields ----

struct Estimate {
  // These defaults are the answer for a window without direction; PlainRule then fills in the
  // strength alone.
  int code = kNoDirection;
  int weakness = 255;
  int64_t strength = 0;
};

// The direction rule, step by step.
Estimate PlainRule(int64_t s0, int64_t s45, int64_t s90, int64_t s135) {
  struct Quadrant {
    int64_t sum;
    int base;
    int64_t sp, sq, ep, eq;
  };
  // sp and sq are the pair itself, ep and eq the sums at right angles to sp and sq. The order of
  // the entries matters because the strict comparison below keeps the first of equal totals.
  const Quadrant quadrants[] = {{s45 + s90, 45, s45, s90, s135, s0},
                                {s90 + s135, 75, s90, s135, s0, s45},
                                {s135 + s0, 105, s135, s0, s45, s90},
                                {s0 + s45, 15, s0, s45, s90, s135}};
  Quadrant q = quadrants[0];
  for (const Quadrant& other : quadrants) {
    if (other.sum < q.sum) q = other;
  }
  Estimate e;
  e.strength = std::max({s0, s45, s90, s135});
  // Never positive, and 0 exactly when all four sums are equal, so this return also guards the
  // division below.
  const int64_t d = q.sp + q.sq + q.ep + q.eq - 4 * e.strength;
  if (d == 0) return e;
  // Sums 0, 100, 200, 100 tie the last two pairs at 100, and the earlier one, base 105, stays.
  // Then d = 400 - 800 = -400 and i = (300 + 0 - 600 - 100) * 15 / -400 = 15. The code is 120 %
  // 120 = 0, along the rows, which is why the remainder is needed.
  const int64_t i = (3 * q.ep + q.sq - 3 * q.eq - q.sp) * 15 / d;
  e.code = static_cast<int>(q.base + i) % 120;
  // lo is the smaller sum of the pair and hi the one at right angles to it. Between two measured
  // directions the contrast is understated, so j widens it: by half of hi - lo at i = 0, by
  // nothing at i = 15 or -15. The result runs from 0 for a clear direction to 255 for none.
  const int64_t lo = q.sq >= q.sp ? q.sp : q.sq;
  const int64_t hi = q.sq >= q.sp ? q.ep : q.eq;
  const int64_t j = (15 - std::abs(i)) * (hi - lo) / 30;
  e.weakness = hi + j == 0 ? 255 : static_cast<int>(std::max<int64_t>(lo - j, 0) * 255 / (hi + j));
  return e;
}

// kRaw uses the sums of a clipped window as they are; kNormalised scales them up to the pixel
// count of a full window.
enum class Window { kRaw, kNormalised };

// Direction of every pixel from its clipped window, summed pixel by pixel.
std::vector<Estimate> PlainPixelDirections(const RowImage& image, int radius, Window window) {
  // Returns the estimates in row order, pixel (x, y) at y * w + x. Each pixel costs a full window
  // of additions, which keeps the reference simple and limits the image sizes that are practical
  // here.
  const int w = image.width(), h = image.height();
  const int64_t full = static_cast<int64_t>(2 * radius + 1) * (2 * radius + 1);
  auto p = [&](int x, int y) { return static_cast<int>(image[y][x]); };
  std::vector<Estimate> out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int64_t sh = 0, sa = 0, sv = 0, sb = 0, count = 0;
      // Every pixel summed needs its eight neighbours, so the window is clipped to leave out the
      // outermost rows and columns, not just to the image.
      for (int yy = std::max(y - radius, 1); yy <= std::min(y + radius, h - 2); ++yy) {
        for (int xx = std::max(x - radius, 1); xx <= std::min(x + radius, w - 2); ++xx) {
          const int c = p(xx, yy);
          sh += std::abs(c - p(xx - 1, yy)) + std::abs(c - p(xx + 1, yy));
          sa += std::abs(c - p(xx - 1, yy - 1)) + std::abs(c - p(xx + 1, yy + 1));
          sv += std::abs(c - p(xx, yy - 1)) + std::abs(c - p(xx, yy + 1));
          sb += std::abs(c - p(xx + 1, yy - 1)) + std::abs(c - p(xx - 1, yy + 1));
          ++count;
        }
      }
      // Diagonal neighbours are about 1.41 times as far away, so their differences are scaled by
      // 0.71. This truncates before any normalising; swapping the two steps would change low bits.
      int64_t s[4] = {sh, sa * 71 / 100, sv, sb * 71 / 100};
      // At pixel (0, 0) with radius 12 the window keeps 12 x 12 = 144 of 625 pixels, so a sum of
      // 1440 becomes 6250. A count of 0, in an image without inner pixels, must not reach the
      // division.
      if (window == Window::kNormalised && count > 0 && count < full) {
        for (int64_t& v : s) v = v * full / count;
      }
      out.push_back(PlainRule(s[0], s[1], s[2], s[3]));
    }
  }
  return out;
}

TEST(PlainReference, PixelDirectionFieldsRawAndNormalised) {
  constexpr int kRadius = 12;
  const int side = 2 * kRadius + 1;
  for (NamedImage& named : GreyImages()) {
    for (const Window window : {Window::kRaw, Window::kNormalised}) {
      const RowImage& image = named.image;
      const int w = image.width(), h = image.height();
      // The contrast limit does not enter the sums, so one slow reference run serves all three
      // limits.
      const std::vector<Estimate> plain = PlainPixelDirections(image, kRadius, window);
      for (const int contrast_min : {0, 3, 19}) {
        SCOPED_TRACE(named.name + (window == Window::kRaw ? " raw" : " normalised") + " contrast " +
                     std::to_string(contrast_min));
        RowImage want_codes(w, h), want_weakness(w, h);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const Estimate& e = plain[static_cast<size_t>(y) * w + x];
            want_codes[y][x] = static_cast<uint8_t>(e.code);
            // A full window adds two differences for each of its 625 pixels, so limit 3 makes
            // strengths up to 3750 faint. The threshold stays that of a full window even when the
            // window is clipped. A faint pixel keeps its code; only the second image is set to
            // 255.
            const bool faint = int64_t{side} * side * 2 * contrast_min >= e.strength;
            want_weakness[y][x] = static_cast<uint8_t>(faint ? 255 : e.weakness);
          }
        }
        // The stage gets the grey image in the same buffer in which it returns the weakness, so
        // the buffer has to start as a copy of the image.
        RowImage weakness = image.Clone();
        RowImage codes(w, h);
        if (window == Window::kRaw) {
          PixelDirectionField(w, h, weakness.rows(), codes.rows(), kRadius, contrast_min);
        } else {
          PixelDirectionFieldNormalised(w, h, weakness.rows(), codes.rows(), kRadius, contrast_min);
        }
        EXPECT_SAME_IMAGE(codes, want_codes);
        EXPECT_SAME_IMAGE(weakness, want_weakness);
      }
    }
  }
}

TEST(PlainReference, MeasurePixelDirectionsKeepsTheBackgroundBit) {
  for (NamedImage& named : GreyImages()) {
    SCOPED_TRACE(named.name);
    const RowImage& image = named.image;
    const int w = image.width(), h = image.height();
    const std::vector<Estimate> plain = PlainPixelDirections(image, 12, Window::kRaw);
    // Random in all eight bits, so the test sees both that bit 0x80 survives and that old values
    // in the lower seven bits do not leak into the code.
    const RowImage marks = RandomStageImage(w, h, 17);
    RowImage codes = marks.Clone(), weakness(w, h);
    RowImage want_codes(w, h), want_weakness(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Estimate& e = plain[static_cast<size_t>(y) * w + x];
        want_codes[y][x] = static_cast<uint8_t>((marks[y][x] & 0x80) | e.code);
        want_weakness[y][x] = static_cast<uint8_t>(e.weakness);
      }
    }
    RowImage input = image.Clone();
    MeasurePixelDirections(w, h, input.rows(), 12, codes.rows(), true, weakness.rows());
    EXPECT_SAME_IMAGE(codes, want_codes);
    EXPECT_SAME_IMAGE(weakness, want_weakness);
    EXPECT_SAME_IMAGE(input, image) << "measuring leaves the image alone";
  }
}

// ---- Oriented smoothing ----

// One filtered pixel of `before`: the weighted taps inside the image divided
// by the weights used (the full total in the interior), or the mean of the
// 3 x 3 pixels inside the image for a pixel without direction.
uint8_t PlainFilteredPixel(const RowImage& before, int x, int y, int code) {
  const int w = before.width(), h = before.height();
  auto inside = [&](int xx, int yy) { return xx >= 0 && yy >= 0 && xx < w && yy < h; };
  // n is at least 1 because the pixel itself is inside; in a corner of a larger image it is 4.
  if (code >= 120) {
    int sum = 0, n = 0;
    for (int yy = y - 1; yy <= y + 1; ++yy) {
      for (int xx = x - 1; xx <= x + 1; ++xx) {
        if (inside(xx, yy)) sum += before[yy][xx], ++n;
      }
    }
    return static_cast<uint8_t>(sum / n);
  }
  // Codes from 120 up have returned already, so the index stays within the 120 directions.
  const SmoothingKernel& k = SmoothingKernels()[code];
  int64_t sum = int64_t{k.centre} * before[y][x];
  int64_t used = k.centre;
  for (int i = 0; i < k.count; ++i) {
    const KernelTap& t = k.taps[i];
    // A kernel lists one half of its taps and the other half is the mirror image through the
    // centre. Each side is tested on its own, so near the border one tap of a pair may count while
    // the other is left out of both the sum and the divisor.
    for (const int side : {1, -1}) {
      const int xx = x + side * t.dx, yy = y + side * t.dy;
      if (!inside(xx, yy)) continue;
      sum += int64_t{t.weight} * before[yy][xx];
      used += t.weight;
    }
  }
  return static_cast<uint8_t>(sum / used);
}

void PlainSmoothOnce(RowImage& image, const RowImage& directions) {
  // All pixels are computed from this copy. Reading the image while it is being written would feed
  // filtered pixels into their right and lower neighbours.
  const RowImage before = image.Clone();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      image[y][x] = PlainFilteredPixel(before, x, y, directions[y][x] & 0x7F);
  }
}

// Direction images that steer the filter through each of its ways: one code
// everywhere (groups of eight pixels with one code, and kernels that still
// fit near the border), a code per pixel with some pixels without direction
// (single pixels), runs of random length (both in one row), the background
// bit set at random (ignored by the filter).
std::vector<NamedImage> DirectionImages(int w, int h) {
  std::vector<NamedImage> out;
  for (const int code : {0, 7, 30, 45, 60, 89, 119, 127})
    out.push_back({"code " + std::to_string(code), testing::Directions(w, h, code)});
  std::mt19937 rng(23);
  // Draws from 120 to 129, ten of 130, become 127, so about one pixel in thirteen has no
  // direction.
  auto random_code = [&] {
    const int c = static_cast<int>(rng() % 130);
    return c >= 120 ? 127 : c;
  };
  out.push_back({"code per pixel", MakeImage(w, h, [&](int, int) { return random_code(); })});
  int run = 0, code = 0;
  out.push_back({"runs", MakeImage(w, h, [&](int, int) {
                   // A drawn length of 3 gives four pixels: the one that draws it and three more
                   // while run counts 3, 2, 1. Runs are therefore 1 to 20 pixels long and carry on
                   // from the end of one row into the next.
                   if (run-- <= 0) run = static_cast<int>(rng() % 20), code = random_code();
                   return code;
                 })});
  // The code changes every nine columns, so its steps drift against groups of eight pixels.
  out.push_back({"background bits", MakeImage(w, h, [&](int x, int y) {
                   return (x / 9 + y) % 120 | (rng() % 2 ? 0x80 : 0);
                 })});
  return out;
}

TEST(PlainReference, SmoothAlongDirectionsEveryFilterPath) {
  for (NamedImage& named : GreyImages()) {
    const int w = named.image.width(), h = named.image.height();
    for (NamedImage& directions : DirectionImages(w, h)) {
      SCOPED_TRACE(named.name + ", " + directions.name);
      RowImage want = named.image.Clone();
      PlainSmoothOnce(want, directions.image);
      RowImage got = named.image.Clone();
      SmoothAlongDirections(w, h, got.rows(), directions.image.rows());
      EXPECT_SAME_IMAGE(got, want);
    }
  }
}

TEST(PlainReference, SmoothPassesMeasureThenFilter) {
  for (NamedImage& named : GreyImages()) {
    SCOPED_TRACE(named.name);
    const int w = named.image.width(), h = named.image.height();
    RowImage want = named.image.Clone();
    // The second pass measures the output of the first, so directions taken once from the input
    // would not match.
    for (int pass = 0; pass < 2; ++pass) {
      const std::vector<Estimate> plain = PlainPixelDirections(want, 12, Window::kRaw);
      RowImage codes(w, h);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
          codes[y][x] = static_cast<uint8_t>(plain[static_cast<size_t>(y) * w + x].code);
      }
      PlainSmoothOnce(want, codes);
    }
    RowImage got = named.image.Clone();
    SmoothPasses(w, h, got.rows(), 12, 2);
    EXPECT_SAME_IMAGE(got, want);
  }
}

// Pass counts by the rule, then whole passes over the pixels with passes
// left until a pass filters nothing.
TEST(PlainReference, PassCountsAndAdaptiveSmoothing) {
  const PassCountSettings settings[] = {{1, 3, 30, 20}, {0, 4, 60, 10}, {2, 0, 30, 20}};
  for (NamedImage& named : GreyImages()) {
    const RowImage& image = named.image;
    const int w = image.width(), h = image.height();
    const std::vector<Estimate> plain = PlainPixelDirections(image, 12, Window::kRaw);
    for (const PassCountSettings& s : settings) {
      SCOPED_TRACE(named.name + " base " + std::to_string(s.pass_base) + " steps " +
                   std::to_string(s.pass_steps));
      SingularList singular;
      singular.count = 1;
      singular.x[0] = static_cast<int16_t>(w / 2);
      // One singular point, around which pixels closer than 3 get no passes: offset (2, 2) has
      // squared distance 8 and is left out, offset (3, 0) has 9 and is filtered.
      singular.y[0] = static_cast<int16_t>(h / 3);
      // Background on the left fifth; the upper bits of the counts are kept.
      const RowImage directions_in =
          MakeImage(w, h, [&](int x, int) { return x < w / 5 ? 0x80 : 0; });
      const RowImage counts_in = MakeImage(w, h, [](int x, int y) { return (x * 7 + y) & 0xF8; });

      RowImage want_directions(w, h), want_counts(w, h);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const Estimate& e = plain[static_cast<size_t>(y) * w + x];
          want_directions[y][x] = static_cast<uint8_t>((directions_in[y][x] & 0x80) | e.code);
          const int dx = x - singular.x[0], dy = y - singular.y[0];
          int count = 0;
          if (!(directions_in[y][x] & 0x80) && dx * dx + dy * dy >= 9) {
            // Clamps the weakness between floor and cap, scales it to the steps and rounds halves
            // up. With floor 20, cap 30, base 1 and 3 steps, a weakness of 25 gives n = 15 and 1 +
            // (15 + 10 - 5) / 10 = 3. The highest count is base plus steps, which must fit in
            // three bits; the cap must lie above the floor.
            const int d = s.weakness_cap - s.weakness_floor, u = d / 2;
            const int n =
                std::max(std::min(e.weakness, s.weakness_cap) - s.weakness_floor, 0) * s.pass_steps;
            count = s.pass_base + (n + d - u) / d;
          }
          want_counts[y][x] = static_cast<uint8_t>((counts_in[y][x] & 0xF8) | count);
        }
      }
      RowImage directions = directions_in.Clone(), counts = counts_in.Clone();
      RowImage input = image.Clone();
      ComputePassCounts(w, h, input.rows(), directions.rows(), counts.rows(), singular, 12, s);
      EXPECT_SAME_IMAGE(directions, want_directions);
      EXPECT_SAME_IMAGE(counts, want_counts);

      RowImage want = image.Clone();
      RowImage left = want_counts.Clone();
      // A pixel with count 3 is filtered in the first three passes and then keeps its value, which
      // its neighbours still read. The loop ends after one pass that finds no count left.
      for (bool filtered = true; filtered;) {
        filtered = false;
        const RowImage before = want.Clone();
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            if ((left[y][x] & 7) == 0) continue;
            want[y][x] = PlainFilteredPixel(before, x, y, want_directions[y][x] & 0x7F);
            // The low three bits are not 0 here, so the decrement cannot borrow from the upper
            // bits.
            --left[y][x];
            filtered = true;
          }
        }
      }
      RowImage got = image.Clone();
      // Runs on the directions and counts that ComputePassCounts has just written, so an error
      // there can show up again in the two checks below.
      SmoothAdaptive(w, h, got.rows(), directions.rows(), counts.rows());
      EXPECT_SAME_IMAGE(got, want);
      EXPECT_SAME_IMAGE(counts, left) << "every count ends with its low bits 0";
    }
  }
}

// ---- Three-window binarisation ----

TEST(PlainReference, BinariseThreeWindowsSumsEachWindowAfresh) {
  const ThreeWindowSettings settings[] = {{}, {1, 4, 9, 140, 100}, {2, 2, 6, 255, 0}};
  for (const ThreeWindowSettings& s : settings) {
    for (NamedImage& named : GreyImages()) {
      SCOPED_TRACE(named.name + " radii " + std::to_string(s.small_radius) + " " +
                   std::to_string(s.medium_radius) + " " + std::to_string(s.large_radius));
      const RowImage& image = named.image;
      const int w = image.width(), h = image.height();
      // Density bands of a few pixels so neighbours take different windows.
      std::mt19937 rng(29);
      // Blocks of 3 x 4 pixels whose densities step by 37 modulo 256, with up to 2 added at
      // random.
      RowImage density = MakeImage(w, h, [&](int x, int y) {
        return static_cast<int>((x / 3 + y / 4) * 37 % 256 + rng() % 3);
      });
      RowImage want(w, h);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const int d = density[y][x];
          // With limits 140 and 100, density 140 takes the small window, 139 and 100 the medium
          // one and 99 the large one.
          const int r = d >= s.density_high  ? s.small_radius
                        : d >= s.density_low ? s.medium_radius
                                             : s.large_radius;
          int sum = 0, area = 0;
          for (int yy = std::max(y - r, 0); yy <= std::min(y + r, h - 1); ++yy) {
            for (int xx = std::max(x - r, 0); xx <= std::min(x + r, w - 1); ++xx) {
              sum += image[yy][xx];
              ++area;
            }
          }
          // The mean is truncated and a pixel equal to it becomes background: a sum of 1000 over 9
          // pixels gives 111, so grey 111 turns 255. A flat window therefore gives background, not
          // ridge.
          want[y][x] = image[y][x] >= sum / area ? 255 : 0;
        }
      }
      RowImage got = image.Clone();
      BinariseThreeWindows(w, h, got.rows(), density.rows(), s);
      EXPECT_SAME_IMAGE(got, want);
    }
  }
}

// ---- Thinning ----

// Neighbour code read from the image: up 1, upper-right 2, right 4,
// lower-right 8, down 16, lower-left 32, left 64, upper-left 128.
int PlainNeighbourCode(const RowImage& image, int x, int y) {
  // Bit i belongs to the i-th neighbour clockwise from up; ridge above and below alone gives 1 +
  // 16 = 17. The position must be off the border, as no neighbour is checked.
  const int dx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  const int dy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  int code = 0;
  for (int i = 0; i < 8; ++i) code |= (image[y + dy[i]][x + dx[i]] == 0) << i;
  return code;
}

int PlainThin(RowImage& image) {
  const int w = image.width(), h = image.height();
  if (w < 3 || h < 3) return 0;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      // Filling works in place, so a pixel filled here counts as ridge for the pixels after it,
      // and the scan order is part of the result.
      if (image[y][x] != 0 && __builtin_popcount(PlainNeighbourCode(image, x, y)) > 5)
        image[y][x] = 0;
    }
  }
  int iterations = 0;
  for (bool removed = true; removed;) {
    // Counts the last round too, the one that removes nothing, so the result is at least 1 once
    // the image has inner pixels.
    ++iterations;
    removed = false;
    // These are the stage's own tables, so this test checks how they are applied, not what they
    // contain.
    for (const auto* deletions : {&FirstSubPassDeletions(), &SecondSubPassDeletions()}) {
      // Copied anew for each sub-pass: pixels within one are judged on the same picture, while the
      // second sees what the first removed.
      const RowImage start = image.Clone();
      for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
          if (start[y][x] == 0 && (*deletions)[PlainNeighbourCode(start, x, y)]) {
            image[y][x] = 255;
            removed = true;
          }
        }
      }
    }
  }
  // A bridge code has two ridge neighbours that do not touch each other, such as 17, up and down.
  // A bump has three straight ones and no diagonal, such as 21, up, right and down; these still
  // touch diagonally once the centre is gone.
  const std::array<int, 8> bridges = {9, 17, 33, 34, 66, 68, 72, 136};
  const std::array<int, 4> bumps = {21, 69, 81, 84};
  auto in = [](const auto& set, int code) {
    return std::find(set.begin(), set.end(), code) != set.end();
  };
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      // Read from the image as already changed by this loop, so an earlier bridge or bump affects
      // later codes.
      const int code = PlainNeighbourCode(image, x, y);
      if (image[y][x] != 0 && in(bridges, code)) {
        image[y][x] = 0;
      } else if (image[y][x] == 0 && in(bumps, code)) {
        image[y][x] = 255;
      }
    }
  }
  return iterations;
}

TEST(PlainReference, ThinningRecomputingEveryNeighbourCode) {
  std::vector<NamedImage> binaries;
  for (NamedImage& named : GreyImages()) {
    RowImage binary = named.image.Clone();
    BinariseLocalMean(binary.width(), binary.height(), binary.rows(), 5);
    binaries.push_back({named.name + " binarised", std::move(binary)});
  }
  std::mt19937 rng(31);
  binaries.push_back({"blobs", MakeImage(60, 50, [&](int x, int y) {
                        return ((x / 5 + y / 4) % 3 == 0 || rng() % 7 == 0) ? 0 : 255;
                      })});
  binaries.push_back({"thick bars", MakeImage(40, 40, [](int x, int y) {
                        return (x % 10 < 6 || (y > 15 && y < 22)) ? 0 : 255;
                      })});
  for (NamedImage& named : binaries) {
    SCOPED_TRACE(named.name);
    RowImage want = named.image.Clone();
    const int want_iterations = PlainThin(want);
    RowImage got = named.image.Clone();
    // The number of rounds must agree as well, so a stage that reaches the same skeleton by a
    // different number of rounds fails.
    EXPECT_EQ(ThinImage(got.width(), got.height(), got.rows()), want_iterations);
    EXPECT_SAME_IMAGE(got, want);
  }
}

}  // namespace
}  // namespace engine
