// The multi-exposure merge: its half-resolution primitives against brute force, the frame
// comparison, and the whole merge against a plain re-statement of its steps.
#include "diag/common/merge_exposures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "diag/common/is_image.h"
#include "diag/common/merge_primitives.h"

namespace diag {
namespace {

using Plane = std::vector<uint8_t>;

Plane RandomPlane(int width, int height, unsigned seed, int lo = 0, int hi = 255) {
  // The seed fixes the generator's sequence, but the standard leaves the distribution's algorithm
  // open, so values may differ between libraries. Tests compare against a reference and do not
  // rely on particular pixels.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(lo, hi);
  Plane plane(static_cast<size_t>(width) * height);
  for (uint8_t& v : plane) v = static_cast<uint8_t>(value(rng));
  return plane;
}

// A ridge-like pattern with some noise, closer to a fingerprint than plain noise.
Plane Ridges(int width, int height, unsigned seed, int amplitude, int level) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  Plane plane(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The phase grows by 0.63 per column and 0.36 per row, giving slanted ridges about 10
      // columns apart.
      const double wave = std::sin((x * 0.7 + y * 0.4) * 0.9);
      // With level 120 and amplitude 70 the values run from 44 to 196, noise included.
      const int v = level + static_cast<int>(amplitude * wave) + noise(rng);
      plane[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return plane;
}

struct Size {
  int w, h;
};
// 9 x 9 is the smallest size with an interior, a single pixel, since the 9 x 9 window needs four
// neighbours on each side.
const Size kSizes[] = {{9, 9}, {10, 13}, {23, 17}, {31, 40}};

TEST(MergePrimitivesTest, Box9IsTheTruncatedWindowMean) {
  for (const Size s : kSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const Plane plane = RandomPlane(s.w, s.h, 7u + s.w);
    // 77 marks pixels the filter must leave alone: the four outermost rows and columns on each
    // side.
    Plane out(plane.size(), 77);
    std::vector<int32_t> table;
    Box9(plane.data(), out.data(), s.w, s.h, table);
    for (int y = 0; y < s.h; ++y) {
      for (int x = 0; x < s.w; ++x) {
        const size_t i = static_cast<size_t>(y) * s.w + x;
        if (y < 4 || y > s.h - 5 || x < 4 || x > s.w - 5) {
          ASSERT_EQ(out[i], 77) << "outside the interior nothing is written";
          continue;
        }
        int sum = 0;
        for (int dy = -4; dy <= 4; ++dy)
          for (int dx = -4; dx <= 4; ++dx) sum += plane[static_cast<size_t>(y + dy) * s.w + x + dx];
        ASSERT_EQ(out[i], sum / 81) << x << "," << y;
      }
    }
    // In place gives the same.
    Plane in_place = plane;
    // Source and target are the same buffer, so results must not feed back into later windows. The
    // table still holds the previous run's values, which must not matter either.
    Box9(in_place.data(), in_place.data(), s.w, s.h, table);
    for (size_t i = 0; i < plane.size(); ++i) {
      if (out[i] != 77) {
        ASSERT_EQ(in_place[i], out[i]);
      }
    }
  }
}

TEST(MergePrimitivesTest, Extremes9AreTheWindowExtremes) {
  for (const Size s : kSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const Plane plane = RandomPlane(s.w, s.h, 11u + s.h);
    // The two fills tell the untouched border of each output apart; the corner checks below look
    // for them.
    Plane lo(plane.size(), 3), hi(plane.size(), 250);
    Extremes9(plane.data(), lo.data(), hi.data(), s.w, s.h);
    for (int y = 4; y <= s.h - 5; ++y) {
      for (int x = 4; x <= s.w - 5; ++x) {
        int mn = 255, mx = 0;
        for (int dy = -4; dy <= 4; ++dy) {
          for (int dx = -4; dx <= 4; ++dx) {
            const int v = plane[static_cast<size_t>(y + dy) * s.w + x + dx];
            mn = std::min(mn, v);
            mx = std::max(mx, v);
          }
        }
        ASSERT_EQ(lo[static_cast<size_t>(y) * s.w + x], mn);
        ASSERT_EQ(hi[static_cast<size_t>(y) * s.w + x], mx);
      }
    }
    EXPECT_EQ(lo[0], 3);
    EXPECT_EQ(hi[0], 250);
  }
}

// The percentile pair by sorting the interior values.
PercentilePair ReferencePair(const Plane& plane, int w, int h) {
  std::vector<int> values;
  for (int y = 4; y <= h - 5; ++y)
    for (int x = 4; x <= w - 5; ++x) values.push_back(plane[static_cast<size_t>(y) * w + x]);
  std::sort(values.begin(), values.end());
  const int n = static_cast<int>(values.size());
  // Three percent of the values, rounded to the nearest whole number. A 30 x 30 plane has 22 x 22
  // = 484 interior values, so 15 are cut from each end.
  const int cut = (3 * n + 50) / 100;
  // True for an empty interior, where both are 0. The answer 255, 0 has lo above hi, which tells
  // the user of the pair that there is nothing to stretch.
  if (cut >= n) return {255, 0};
  // The (cut + 1)-th smallest value is the first whose count exceeds the cut.
  return {std::max(values[cut] - 1, 0), std::min(values[n - 1 - cut] + 1, 255)};
}

TEST(MergePrimitivesTest, PercentilePairCutsThreePercentFromEachEnd) {
  for (const Size s : {Size{9, 9}, Size{30, 30}, Size{57, 44}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const Plane plane = RandomPlane(s.w, s.h, 5u + s.w, 20, 200);
    const PercentilePair got = PercentilePairOf(plane.data(), s.w, s.h);
    const PercentilePair want = ReferencePair(plane, s.w, s.h);
    EXPECT_EQ(got.lo, want.lo);
    EXPECT_EQ(got.hi, want.hi);
  }
  struct Row {
    const char* why;
    int value, lo, hi;
  };
  // Each limit lies one step outside the values kept, so even a flat plane gives lo below hi and a
  // later division by hi - lo is possible. At 0 and 255 that extra step is held inside the byte
  // range.
  for (const Row& row :
       {Row{"flat 0: lo at least 0", 0, 0, 1}, Row{"flat 255: hi at most 255", 255, 254, 255},
        Row{"flat middle", 100, 99, 101}}) {
    SCOPED_TRACE(row.why);
    const Plane flat(30 * 30, static_cast<uint8_t>(row.value));
    const PercentilePair pair = PercentilePairOf(flat.data(), 30, 30);
    EXPECT_EQ(pair.lo, row.lo);
    EXPECT_EQ(pair.hi, row.hi);
  }
  const Plane tiny(8 * 8, 5);
  const PercentilePair none = PercentilePairOf(tiny.data(), 8, 8);
  EXPECT_EQ(none.lo, 255);
  EXPECT_EQ(none.hi, 0);
}

TEST(CompareFramesTest, Cases) {
  const int w = 64, h = 48;
  const Plane textured = RandomPlane(w, h, 3);
  Plane inverse(textured.size());
  std::transform(textured.begin(), textured.end(), inverse.begin(),
                 [](uint8_t v) { return static_cast<uint8_t>(255 - v); });
  const Plane flat(textured.size(), 90);
  Plane flat_centre = textured;
  // The centre starts a quarter of the way in and covers half of each side: columns 16 to 47 and
  // rows 12 to 35 here. With no variation inside it the frames count as matching, even though the
  // other frame is textured there.
  for (int y = h / 4; y < h / 4 + h / 2; ++y)
    for (int x = w / 4; x < w / 4 + w / 2; ++x) flat_centre[static_cast<size_t>(y) * w + x] = 40;
  EXPECT_TRUE(CompareFrames(textured.data(), textured.data(), w, h)) << "identical textured";
  EXPECT_FALSE(CompareFrames(textured.data(), inverse.data(), w, h)) << "a frame and its inverse";
  EXPECT_TRUE(CompareFrames(flat_centre.data(), textured.data(), w, h)) << "flat centre";
  EXPECT_TRUE(CompareFrames(flat.data(), flat.data(), w, h));
  // Centres of fewer than 2 pixels: nothing to divide by, no match.
  const Plane small = RandomPlane(8, 8, 9);
  // The centre has (w / 2) * (h / 2) pixels in integer division: 3 x 3 and 2 x 3 leave one, and
  // the sizes with a side of 1 leave none. 4 x 2 below leaves two, the smallest centre that can
  // match.
  for (const Size s : {Size{1, 1}, Size{3, 3}, Size{1, 8}, Size{8, 1}, Size{2, 3}})
    EXPECT_FALSE(CompareFrames(small.data(), small.data(), s.w, s.h)) << s.w << "x" << s.h;
  EXPECT_TRUE(CompareFrames(small.data(), small.data(), 4, 2)) << "two centre pixels";
}

// ---- The merge written out plainly, every map a full loop, every window summed directly.

struct Ref {
  // W and H are the full frame, w and h the half-resolution maps. at() indexes the half maps; full
  // planes are indexed with W by hand.
  int W, H, w, h;
  size_t at(int r, int c) const { return static_cast<size_t>(r) * w + c; }
  bool interior(int r, int c) const { return r >= 4 && r <= h - 5 && c >= 4 && c <= w - 5; }
  // The plain sum over 81 pixels, not the mean. It has no bounds check, so the centre must be an
  // interior pixel.
  int box(const std::vector<int>& m, int r, int c) const {
    int s = 0;
    for (int dy = -4; dy <= 4; ++dy)
      for (int dx = -4; dx <= 4; ++dx) s += m[at(r + dy, c + dx)];
    return s;
  }
  // Takes the top left pixel of each 2 x 2 block, without averaging.
  std::vector<int> half(const std::vector<int>& full) const {
    std::vector<int> out(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) out[at(r, c)] = full[static_cast<size_t>(2 * r) * W + 2 * c];
    return out;
  }
  // Border pixels have no full window and get the given value. The choice matters, because later
  // steps read some of these borders.
  std::vector<int> box9(const std::vector<int>& m, int outside) const {
    std::vector<int> out(m.size(), outside);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        if (interior(r, c)) out[at(r, c)] = box(m, r, c) / 81;
    return out;
  }
  // The narrowing to bytes loses nothing as long as the map holds 0 to 255.
  std::pair<int, int> pair(const std::vector<int>& m) const {
    Plane bytes(m.size());
    for (size_t i = 0; i < m.size(); ++i) bytes[i] = static_cast<uint8_t>(m[i]);
    const PercentilePair p = ReferencePair(bytes, w, h);
    return {p.lo, p.hi};
  }
};

std::vector<int> ToInts(const Plane& p) { return {p.begin(), p.end()}; }

// Repeats the merge one map at a time. Background and current frame first give G, a half-size map
// of where both deviate from their local means in the same direction. The background is then
// subtracted, and local means, extremes and percentiles are taken from the results. From these
// come the per-pixel blend weight, the detail term and the stretch. A sharpening pass and the
// filling of an odd last column and row finish it. The arithmetic has to match MergeExposures to
// the last bit, so casts, truncations and the order of operations are part of the result.
Plane ReferenceMerge(const Plane& bgp, const Plane& curp, const Plane& mergep, int W, int H,
                     MergeGains k, bool finger_on) {
  // The integer halves drop an odd last column or row; it is filled in at the end.
  const Ref g{W, H, W / 2, H / 2};
  const std::vector<int> bg = ToInts(bgp), cur = ToInts(curp), merge = ToInts(mergep);
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  const std::vector<int> bgh = g.half(bg), ch0 = g.half(cur);
  const std::vector<int> mb = g.box9(bgh, 255), mc = g.box9(ch0, 255);
  std::vector<int> tx(bgh.size());
  for (size_t i = 0; i < tx.size(); ++i) {
    const int d = mb[i] - mc[i], e = std::abs(bgh[i] - mb[i]);
    // a depends on how much darker the finger's local mean is: 2 below a difference of 32, then
    // (80 - d) / 16, which is 3 at 32, 1 at 64 and 0 from 80 on. b depends on the background's own
    // contrast: 0 below 8, 1 at 24 and 2 from 40 on. With d 64 and e 24 the result is 1, or -1
    // where the two frames deviate in opposite directions.
    const double a = d < 32 ? 2.0 : std::max(0.0, (80 - d) * 0.0625);
    const double b = e < 8 ? 0.0 : std::min(2.0, (e - 8) * 0.0625);
    tx[i] = static_cast<int>(sign(bgh[i] - mb[i]) * sign(ch0[i] - mc[i]) * a * b);
  }
  std::vector<int> G(tx.size(), 0);
  // Starts at 8, not 4, so that the window reads tx just where mb and mc are real means. Closer to
  // the edge they hold the filler 255.
  for (int r = 8; r <= g.h - 9; ++r)
    for (int c = 8; c <= g.w - 9; ++c) G[g.at(r, c)] = std::clamp(4 * g.box(tx, r, c), 0, 255);
  for (int pass = 0; pass < 2; ++pass) {
    // Each pass reads G and writes a copy, so a window does not see values smoothed in the same
    // pass. The outer four rows and columns keep their zeros.
    std::vector<int> next = G;
    for (int r = 4; r <= g.h - 5; ++r)
      for (int c = 4; c <= g.w - 5; ++c) next[g.at(r, c)] = g.box(G, r, c) / 81;
    G = next;
  }
  std::vector<int> f1(bg.size(), 0), f2(bg.size(), 0);
  for (int y = 0; y < 2 * g.h; ++y) {
    for (int x = 0; x < 2 * g.w; ++x) {
      const size_t p = static_cast<size_t>(y) * W + x;
      // One shift per 2 x 2 block that makes up for part of the brightness difference, at most 16
      // levels. Along the border both means are 255, so it is 0 there.
      const int t = std::clamp(mb[g.at(y / 2, x / 2)] - mc[g.at(y / 2, x / 2)], -16, 16);
      // Where current frame and background agree the result is near white. A current pixel of 150
      // on a background of 200 with shift 10 gives 215.
      f1[p] = std::clamp(cur[p] - bg[p] + 255 + t, 0, 255);
      // With the finger on, the merge frame is used as it is, without subtracting the background.
      f2[p] = finger_on ? merge[p] : std::clamp(merge[p] - bg[p] + 255 + t, 0, 255);
    }
  }
  const std::vector<int> ch = g.half(f1), mh = g.half(f2);
  std::vector<int> m1 = g.box9(ch, 0), m2 = g.box9(mh, 0);
  // Border pixels take the nearest interior value. The interior maps to itself, so working in
  // place is harmless. The clamp needs half maps of at least 9 x 9.
  for (auto* m : {&m1, &m2}) {
    for (int r = 0; r < g.h; ++r)
      for (int c = 0; c < g.w; ++c)
        (*m)[g.at(r, c)] = (*m)[g.at(std::clamp(r, 4, g.h - 5), std::clamp(c, 4, g.w - 5))];
  }
  const auto [lo1, hi1] = g.pair(m1);
  std::vector<int> lmin(mh.size(), 0), lmax(mh.size(), 255);
  for (int r = 4; r <= g.h - 5; ++r) {
    for (int c = 4; c <= g.w - 5; ++c) {
      int mn = 255, mx = 0;
      for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
          mn = std::min(mn, mh[g.at(r + dy, c + dx)]);
          mx = std::max(mx, mh[g.at(r + dy, c + dx)]);
        }
      lmin[g.at(r, c)] = mn;
      lmax[g.at(r, c)] = mx;
    }
  }
  // The order of this scan is part of the result. In the two left corners the last copy comes from
  // column 4 of the same row, which is not filled yet, so they keep the starting 0 or 255. In the
  // right corners column w - 5 is already filled. The means taken next read these corners.
  for (auto* m : {&lmin, &lmax}) {
    for (int r = 0; r < g.h; ++r)
      for (int c = 0; c < g.w; ++c) {
        if (r < 4) (*m)[g.at(r, c)] = (*m)[g.at(4, c)];
        if (r >= g.h - 4) (*m)[g.at(r, c)] = (*m)[g.at(g.h - 5, c)];
        if (c < 4) (*m)[g.at(r, c)] = (*m)[g.at(r, 4)];
        if (c >= g.w - 4) (*m)[g.at(r, c)] = (*m)[g.at(r, g.w - 5)];
      }
  }
  const std::vector<int> dark = g.box9(lmin, 0), bright_map = g.box9(lmax, 255);
  const auto [lo2, hi2] = g.pair(dark);
  // Stretches m1 to the full range in place; the thresholds on m1 further down apply to the
  // stretched values.
  if (lo1 < hi1)
    for (int& v : m1) v = std::clamp((v - lo1) * 255 / (hi1 - lo1), 0, 255);
  for (int y = 0; y < 2 * g.h; ++y)
    for (int x = 0; x < 2 * g.w; ++x) {
      const int p = std::clamp(static_cast<int>(G[g.at(y / 2, x / 2)] * 2.5), 0, 255);
      int& v = f1[static_cast<size_t>(y) * W + x];
      // Pulls the pixel towards white by the weight p. The divisor is 256 while the weights add up
      // to 255, so even p = 0 lowers 200 to 199.
      v = (255 * p + v * (255 - p)) / 256;
    }
  float bright_sum = 0;
  int bright_n = 0;
  std::vector<int> flat(m1.size());
  long dark_sum = 0, dark_n = 0;
  for (size_t i = 0; i < m1.size(); ++i) {
    if (m1[i] > 230) bright_sum += static_cast<float>(m2[i]), ++bright_n;
    // Near 255 in bright areas and falling by 6 per level: a mean of 240 gives 165, and 212 or
    // less gives 0. A strong G raises it again, so places where the background shows through also
    // count as flat.
    flat[i] =
        static_cast<int>(std::clamp(std::max(255.0 - (255 - m1[i]) * 6.0, 2.0 * G[i]), 0.0, 255.0));
    if (flat[i] < 64) dark_sum += m1[i], ++dark_n;
  }
  // Without any bright pixel the mean falls back to 255, which also avoids dividing by zero. The
  // dark mean below does the same.
  const float bright = bright_n ? bright_sum / static_cast<float>(bright_n) : 255.0f;
  const int u = dark_n ? static_cast<int>(dark_sum / dark_n) : 255;
  // 0 for a dark mean up to 90, 120 at 120, and 255 from 154 on.
  const int c = std::clamp(4 * u - 360, 0, 255);
  // Sums of BGh and Ch over rows 0 .. y - 1 and columns 0 .. x - 1, y and x from h w - 1.
  const int qy = (g.h * g.w - 1) / (g.w + 1), qx = (g.h * g.w - 1) % (g.w + 1);
  long sb = 0, sc = 0;
  for (int r = 0; r < qy; ++r)
    for (int cc = 0; cc < qx; ++cc) sb += bgh[g.at(r, cc)], sc += ch[g.at(r, cc)];
  const int bgflag = sb >= sc ? 1 : 0;
  // The detail gain fades as c grows and reaches 0 at c = 255.
  const float k2 = k.detail * static_cast<float>(255 - c) / 256.0f;
  Plane out(bg.size(), 0);
  for (int r = 0; r < g.h; ++r)
    for (int col = 0; col < g.w; ++col) {
      const size_t i = g.at(r, col);
      // The local contrast, held to at least 1 because it is a divisor below.
      const int range = static_cast<int>(std::max(
          1.0f, std::min(bright, static_cast<float>(bright_map[i])) - static_cast<float>(dark[i])));
      // The fraction is dropped: a mean of 100 gives 4.16 and so 4.
      const int K = static_cast<int>(std::clamp(m2[i] / 24.0f, 2.0f, 8.0f));
      const int cap = std::min(
          255,
          std::max(static_cast<int>(static_cast<float>(range) * static_cast<float>(K)), m2[i]));
      // The share of the current frame in the blend. It is 0 when the background sum is below the
      // current frame's, and then the output rests on the merge frame alone.
      const int wt = bgflag * std::min(flat[i], 255 - c);
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const size_t p = static_cast<size_t>(2 * r + dy) * W + 2 * col + dx;
          // Fades the current frame to white as c falls: c = 255 keeps f1 and c = 0 gives 255.
          const int F1 = (65025 - (255 - f1[p]) * c) / 255;
          const int F2 = f2[p];
          const int S =
              lo2 >= hi2
                  ? 0
                  : std::clamp(std::clamp((F2 - lo2) * 255 / (hi2 - lo2), 0, 255) - F2, -128, 128);
          float Df = static_cast<float>(F2 - dark[i]) * static_cast<float>(cap) /
                         static_cast<float>(range) -
                     static_cast<float>(F2);
          // The detail may move a pixel by at most 32 levels, and by no more than the local
          // contrast.
          Df = std::clamp(Df, static_cast<float>(std::max(-range, -32)),
                          static_cast<float>(std::min(range, 32)));
          int D = static_cast<int>(Df);
          // Strengthens the detail towards the right edge. With 100 half columns and D = 32,
          // column 99 adds 11 * 32 * 64 / 256 / 12 = 7. The condition also keeps the divisor above
          // zero.
          if (g.w > 88) D += ((std::max(0, col - 88) * D * 64) / 256) / (g.w - 88);
          const float o = ((static_cast<float>(D) * k2 + static_cast<float>(F2) +
                            static_cast<float>(S) * k.stretch) *
                               static_cast<float>(255 - wt) +
                           static_cast<float>(F1 * wt)) /
                          256.0f;
          out[p] = static_cast<uint8_t>(std::clamp(o, 0.0f, 255.0f));
        }
    }
  // Sharpens in place, so the neighbours above and to the left are already sharpened when they are
  // read. Another scan order or a separate output would give other pixels.
  for (int y = 1; y <= 2 * g.h - 2; ++y)
    for (int x = 1; x <= 2 * g.w - 2; ++x) {
      const size_t p = static_cast<size_t>(y) * W + x;
      const int v = out[p];
      int N = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dy || dx) N += out[p + static_cast<ptrdiff_t>(dy) * W + dx];
      // In an even area 8 * v equals N and nothing changes. The factor 255 - flat spares flat
      // areas, where sharpening would raise noise.
      const float s = static_cast<float>(v) + static_cast<float>(255 - flat[g.at(y / 2, x / 2)]) *
                                                  k.sharpen * static_cast<float>(8 * v - N) /
                                                  256.0f;
      out[p] = static_cast<uint8_t>(std::clamp(s, 0.0f, 255.0f));
    }
  if (W % 2)
    for (int y = 0; y < H; ++y)
      out[static_cast<size_t>(y) * W + W - 1] = out[static_cast<size_t>(y) * W + W - 2];
  if (H % 2)
    std::copy_n(out.begin() + static_cast<ptrdiff_t>(H - 2) * W, W,
                out.begin() + static_cast<ptrdiff_t>(H - 1) * W);
  return out;
}

// finger_on selects the gains as well as the treatment of the merge frame.
struct MergeCase {
  const char* why;
  int width, height;
  bool finger_on;
};

class MergeExposuresTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeExposuresTest, MatchesThePlainSteps) {
  const MergeCase& c = GetParam();
  // Three different seeds and levels, so that mixing up two of the inputs changes the result. The
  // background is bright with weak ridges, between 184 and 216.
  const Plane background = Ridges(c.width, c.height, 1, 10, 200);
  const Plane current = Ridges(c.width, c.height, 2, 70, 120);
  const Plane merge = Ridges(c.width, c.height, 3, 50, 150);
  const MergeGains gains = c.finger_on ? kFingerOnGains : kFingerOffGains;
  Plane out(background.size(), 0);
  // Height comes before width here, the reverse of ReferenceMerge.
  MergeExposures(background.data(), current.data(), merge.data(), out.data(), c.height, c.width,
                 gains, c.finger_on);
  const Plane want =
      ReferenceMerge(background, current, merge, c.width, c.height, gains, c.finger_on);
  // Counts the differing pixels so that a failure shows its extent in place of two long dumps. No
  // tolerance is allowed.
  int differing = 0;
  for (size_t i = 0; i < out.size(); ++i) differing += out[i] != want[i];
  EXPECT_EQ(differing, 0);
  // Something was made of it: not a copy of any input, not flat.
  EXPECT_NE(out, current);
  EXPECT_GT(*std::max_element(out.begin(), out.end()), *std::min_element(out.begin(), out.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MergeExposuresTest,
    ::testing::Values(MergeCase{"finger on, even size with the right-edge ramp", 200, 60, true},
                      MergeCase{"finger off blends by the weight only", 200, 60, false},
                      MergeCase{"odd width and height read with the true stride", 61, 45, true},
                      MergeCase{"smallest frame with an interior", 18, 18, true},
                      MergeCase{"narrow half map without ramp", 170, 40, false},
                      MergeCase{"half map of 166 columns, as the oxel2 canvas", 332, 40, true}));

// The even part of a frame, as a frame of its own.
Plane EvenPart(const Plane& frame, int width, int height) {
  Plane even;
  // height - height % 2 leaves an even height as it is, so the same function also suits frames
  // without an odd edge.
  for (int y = 0; y < height - height % 2; ++y)
    for (int x = 0; x < width - width % 2; ++x)
      even.push_back(frame[static_cast<size_t>(y) * width + x]);
  return even;
}

TEST(MergeExposuresEdgesTest, OddFramesMergeTheirEvenPartWithTheTrueStride) {
  // Reading rows of width - 1 would shear the frame; with the true stride the merge of a
  // 433 x 325 frame is the merge of its 432 x 324 part, and the odd column and row repeat
  // their neighbours.
  const int w = 433, h = 325;
  const Plane background = Ridges(w, h, 5, 10, 210);
  const Plane current = Ridges(w, h, 6, 60, 120);
  const Plane merge = Ridges(w, h, 7, 40, 140);
  Plane out(background.size(), 0);
  MergeExposures(background.data(), current.data(), merge.data(), out.data(), h, w, kFingerOnGains,
                 true);
  const int ew = w - 1, eh = h - 1;
  Plane even_out(static_cast<size_t>(ew) * eh, 0);
  // The temporary planes live until the end of the full expression, so their pointers stay valid
  // for the whole call.
  MergeExposures(EvenPart(background, w, h).data(), EvenPart(current, w, h).data(),
                 EvenPart(merge, w, h).data(), even_out.data(), eh, ew, kFingerOnGains, true);
  EXPECT_EQ(EvenPart(out, w, h), even_out);
  // Runs over the last row too, so the corner pixel is covered by this check and by the row
  // comparison below.
  for (int y = 0; y < h; ++y)
    ASSERT_EQ(out[static_cast<size_t>(y) * w + w - 1], out[static_cast<size_t>(y) * w + w - 2]);
  EXPECT_TRUE(std::equal(out.begin() + static_cast<ptrdiff_t>(h - 1) * w, out.end(),
                         out.begin() + static_cast<ptrdiff_t>(h - 2) * w));
}

TEST(MergeExposuresEdgesTest, FramesWithoutInteriorPassUnchanged) {
  // A side of 17 halves to 8, one short of the nine pixels a window needs; 18 is the smallest side
  // that is merged. The frame is passed as both current and merge, over a flat background of 200,
  // and has to come out pixel for pixel.
  for (const Size s : {Size{17, 40}, Size{40, 17}, Size{1, 1}, Size{3, 100}}) {
    const Plane frame = RandomPlane(s.w, s.h, 4);
    const Plane background(frame.size(), 200);
    Plane out(frame.size(), 0);
    MergeExposures(background.data(), frame.data(), frame.data(), out.data(), s.h, s.w,
                   kFingerOnGains, true);
    EXPECT_EQ(out, frame) << s.w << "x" << s.h;
  }
}

}  // namespace
}  // namespace diag
