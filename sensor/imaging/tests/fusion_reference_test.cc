// The two-frame fusion end to end against a plain reference: every step written out the slow
// way (full loops, no integral tables, no sliding windows, one plane per stage), for every member
// of the family, on small fixtures that reach every branch (residue of an earlier finger, bright
// and dark areas, rows past the type-6 row rules, odd sizes). The fused image must match to the
// byte, and so must the stages the workspace leaves readable, so a failure names its step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/exposure_fusion.h"
#include "imaging/fusion_workspace.h"
#include "sensor/imaging/fusion_variant.h"

namespace sensor::imaging {
namespace {

// A half-resolution plane, one int per pixel.
struct RefPlane {
  RefPlane(int w, int h, int fill) : w(w), h(h), v(size_t(w) * h, fill) {}
  int& at(int y, int x) { return v[size_t(y) * w + x]; }
  int at(int y, int x) const { return v[size_t(y) * w + x]; }
  int w, h;
  std::vector<int> v;
};

RefPlane HalfOf(const std::vector<uint8_t>& full, int width, int w2, int h2) {
  RefPlane p(w2, h2, 0);
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) p.at(y, x) = full[size_t(2 * y) * width + 2 * x];
  return p;
}

int WindowSum9(const RefPlane& p, int cy, int cx) {
  int sum = 0;
  for (int y = cy - 4; y <= cy + 4; ++y)
    for (int x = cx - 4; x <= cx + 4; ++x) sum += p.at(y, x);
  return sum;
}

// 9 x 9 box mean for centres 4 .. size - 5; the rest of `target` keeps what it held.
void Mean9Into(const RefPlane& source, RefPlane& target) {
  const RefPlane in = source;  // the target may be the source
  for (int y = 4; y <= in.h - 5; ++y)
    for (int x = 4; x <= in.w - 5; ++x) target.at(y, x) = WindowSum9(in, y, x) / 81;
}

// Side columns c of the rows r .. h - r - 1 (only when r < h - r), then r rows at the top and
// bottom from the first and last inner rows.
void Replicate(RefPlane& p, int c, int r) {
  if (r < p.h - r) {
    for (int y = r; y <= p.h - r - 1; ++y) {
      for (int x = 0; x < c; ++x) p.at(y, x) = p.at(y, c);
      for (int x = p.w - c; x < p.w; ++x) p.at(y, x) = p.at(y, p.w - 1 - c);
    }
  }
  for (int x = 0; x < p.w; ++x) {
    for (int y = 0; y < r; ++y) p.at(y, x) = p.at(r, x);
    for (int y = p.h - r; y < p.h; ++y) p.at(y, x) = p.at(p.h - r - 1, x);
  }
}

int Sign(int v) { return (v > 0) - (v < 0); }

struct RefLevels {
  int lo = 255, hi = 0;
};

// Cut k = (percent N + 50) / 100 pixels from each end of the histogram over the centres.
RefLevels LevelsOf(const RefPlane& p, int percent) {
  std::vector<int> histogram(256, 0);
  int n = 0;
  for (int y = 4; y <= p.h - 5; ++y)
    for (int x = 4; x <= p.w - 5; ++x) {
      ++histogram[p.at(y, x)];
      ++n;
    }
  RefLevels levels;
  if (n == 0) return levels;
  const int k = (percent * n + 50) / 100;
  int below = 0;
  for (int v = 0; v < 256; ++v) {
    below += histogram[v];
    if (below > k) {
      levels.lo = std::max(v - 1, 0);
      break;
    }
  }
  int above = 0;
  for (int v = 255; v >= 0; --v) {
    above += histogram[v];
    if (above > k) {
      levels.hi = std::min(v + 1, 255);
      break;
    }
  }
  return levels;
}

struct RefResult {
  std::vector<uint8_t> out;
  RefPlane am2{0, 0, 0}, t{0, 0, 0}, mnm{0, 0, 0}, mxm{0, 0, 0}, weight{0, 0, 0};
  RefLevels levels1, levels2;
  int dark_level = 0;
};

// A member as the description of the family gives it, independent of the FusionVariant records
// (an error in a record must show here).
struct Member {
  const char* name;
  const FusionVariant* variant;  // the record under test
  bool replicate_margins;        // steps 2, 4 and 9
  int alpha_threshold;           // step 3 (type 6 has its own rule)
  int range_percent;             // step 10
  bool brightness_flag;          // step 15
  int weight_factor;             // step 16
  bool left_boost;               // step 16, type 7
  bool left_taper;               // step 17, type 7
  bool type6;                    // the type-6 differences
};

constexpr Member kMembers[] = {
    {"module", &kModuleFusionVariant, false, 31, 5, true, 8, false, false, false},
    {"type 5", &kType5FusionVariant, true, 31, 3, true, 6, false, false, false},
    {"type 7", &kType7FusionVariant, true, 47, 3, false, 6, true, true, false},
    {"type 6", &kType6FusionVariant, true, 47, 3, false, 6, false, false, true},
};

// Steps 1 to 17 of the fusion as the member's description gives them, pixel by pixel.
RefResult ReferenceFusion(const Member& variant, const std::vector<uint8_t>& g,
                          const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                          std::vector<uint8_t> out, int width, int height,
                          const FusionSettings& k) {
  const bool six = variant.type6;
  const bool models = variant.replicate_margins;
  const int w2 = width / 2, h2 = height / 2;
  RefResult r;
  // 1, 2: half resolution and local means.
  const RefPlane gh = HalfOf(g, width, w2, h2), ah = HalfOf(a, width, w2, h2);
  RefPlane gm(w2, h2, 255), am(w2, h2, 255);
  Mean9Into(gh, gm);
  Mean9Into(ah, am);
  if (models) {
    Replicate(gm, 4, 4);
    Replicate(am, 4, 4);
  }
  // 3: consistency votes.
  RefPlane s(w2, h2, 0);
  for (int y = 0; y < h2; ++y) {
    for (int x = 0; x < w2; ++x) {
      const int diff = gm.at(y, x) - am.at(y, x);
      const int s12 = Sign(gh.at(y, x) - gm.at(y, x)) * Sign(ah.at(y, x) - am.at(y, x));
      const int dev = std::abs(gh.at(y, x) - gm.at(y, x));
      const int beta = dev <= 7 ? 0 : std::min(2, (dev - 8) / 16);
      if (six) {
        const double alpha = diff < 48 ? 2.0 : std::max(0.0, (80 - diff) / 16.0);
        s.at(y, x) = static_cast<int>(s12 * alpha * beta);
      } else {
        const int alpha = diff <= variant.alpha_threshold
                              ? 2
                              : std::max(0, (am.at(y, x) - gm.at(y, x) + 80) / 16);
        s.at(y, x) = s12 * alpha * beta;
      }
    }
  }
  if (six) Replicate(s, 2, 2);
  // 4: structure map.
  RefPlane t(w2, h2, 0);
  if (h2 > 16 && width > 33) {
    const int m = six ? 4 : 8;
    for (int y = m; y <= h2 - 1 - m; ++y)
      for (int x = m; x <= w2 - 1 - m; ++x)
        t.at(y, x) = std::clamp(4 * WindowSum9(s, y, x), 0, 255);
    if (models) Replicate(t, 4, 4);
    for (int pass = 0; pass < 2; ++pass) {
      Mean9Into(t, t);
      if (models) Replicate(t, 4, 4);
    }
  }
  // 5, 6: corrected frames.
  auto shift = [&](int y, int x) {
    const int q = std::clamp(gm.at(y / 2, x / 2) - am.at(y / 2, x / 2), -16, 16);
    return q;
  };
  const int wf = 2 * w2, hf = 2 * h2;  // the part of the frame on the half-resolution grid
  std::vector<int> af(size_t(width) * height, 0), bf(af.size(), 0);
  for (int y = 0; y < hf; ++y) {
    for (int x = 0; x < wf; ++x) {
      const size_t p = size_t(y) * width + x;
      af[p] = std::clamp(a[p] - g[p] + shift(y, x) + 255, 0, 255);
      bf[p] = k.raw_b ? b[p] : std::clamp(b[p] - g[p] + shift(y, x) + 255, 0, 255);
    }
  }
  // 7: means of the corrected frames.
  RefPlane afh(w2, h2, 0), bfh(w2, h2, 0);
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      afh.at(y, x) = af[size_t(2 * y) * width + 2 * x];
      bfh.at(y, x) = bf[size_t(2 * y) * width + 2 * x];
    }
  RefPlane am2(w2, h2, 255), bm2(w2, h2, 255);
  Mean9Into(afh, am2);
  Mean9Into(bfh, bm2);
  Replicate(am2, 4, 4);
  Replicate(bm2, 4, 4);
  // 8: levels of Am2.
  const RefLevels l1 = LevelsOf(am2, 3);
  // 9: local extremes of Bfh and their means.
  RefPlane mn(w2, h2, 0), mx(w2, h2, 0);
  for (int y = 4; y <= h2 - 5; ++y) {
    for (int x = 4; x <= w2 - 5; ++x) {
      int lo = 255, hi = 0;
      for (int yy = y - 4; yy <= y + 4; ++yy)
        for (int xx = x - 4; xx <= x + 4; ++xx) {
          lo = std::min(lo, bfh.at(yy, xx));
          hi = std::max(hi, bfh.at(yy, xx));
        }
      mn.at(y, x) = lo;
      mx.at(y, x) = hi;
    }
  }
  Replicate(mn, 4, 4);
  Replicate(mx, 4, 4);
  RefPlane mnm(w2, h2, 0), mxm(w2, h2, 255);
  Mean9Into(mn, mnm);
  Mean9Into(mx, mxm);
  if (models) {
    Replicate(mnm, 4, 4);
    Replicate(mxm, 4, 4);
  }
  // 10: levels of Mnm.
  const RefLevels l2 = LevelsOf(mnm, variant.range_percent);
  // 11: level stretch of Am2.
  if (l1.lo < l1.hi) {
    for (int y = 0; y < h2; ++y) {
      for (int x = 0; x < w2; ++x) {
        int& v = am2.at(y, x);
        if (six) {
          const int gr = y <= h2 / 2 ? 256 : std::min(256, (h2 - 2) * 128 / (y + 1));
          const int tr = std::max(0, y - 84);
          const int stretched = ((v - l1.lo) * gr * 255) / ((l1.hi - l1.lo) * 256);
          v = std::clamp((tr + 76) * stretched / 76, 0, 255);
        } else {
          v = std::clamp((v - l1.lo) * 255 / (l1.hi - l1.lo), 0, 255);
        }
      }
    }
  }
  // 12: residue of earlier fingers whitened in Af.
  for (int y = 0; y < hf; ++y)
    for (int x = 0; x < wf; ++x) {
      const int u = std::clamp(static_cast<int>(2.5 * t.at(y / 2, x / 2)), 0, 255);
      int& p = af[size_t(y) * width + x];
      p = (255 * u + p * (255 - u)) / 256;
    }
  // 13: bright level.
  int bright_count = 0;
  int bright_sum = 0;
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x)
      if (am2.at(y, x) > 230) {
        ++bright_count;
        bright_sum += bm2.at(y, x);
      }
  const bool unit_range = six && bright_count == 0;
  const float bright =
      bright_count ? static_cast<float>(bright_sum) / static_cast<float>(bright_count) : 255.0f;
  // 14: dark level.
  int dark_sum = 0, dark_count = 0;
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      const int d = std::clamp(std::max(255 - (255 - am2.at(y, x)) * 6, 2 * t.at(y, x)), 0, 255);
      if (d < 64) {
        dark_sum += am2.at(y, x);
        ++dark_count;
      }
    }
  const int v = dark_count ? dark_sum / dark_count : 255;
  const int qd = six ? std::clamp(3 * v - 270, 0, 255) : std::clamp(4 * v - 360, 0, 255);
  // 15: brightness of the background against the corrected frame.
  long sum_gh = 0, sum_afh = 0;
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      sum_gh += gh.at(y, x);
      sum_afh += afh.at(y, x);
    }
  const int flag = variant.brightness_flag ? (sum_gh >= sum_afh ? 1 : 0) : 1;
  // 16: the blend.
  const float kd = k.k_detail * static_cast<float>(255 - qd) / 256.0f;
  const int ramp_from = k.ramp_start / 2;
  const int ramp_span = w2 - ramp_from;
  RefPlane weight(w2, h2, 0);
  for (int y = 0; y < h2; ++y) {
    for (int x = 0; x < w2; ++x) {
      const int a2 = am2.at(y, x), b2 = bm2.at(y, x), tt = t.at(y, x);
      const int range =
          unit_range
              ? 1
              : std::max(1, static_cast<int>(std::min(bright, static_cast<float>(mxm.at(y, x))) -
                                             static_cast<float>(mnm.at(y, x))));
      int gain;
      if (six) {
        const int gi = std::clamp(b2 / 24, 2, 8);
        gain = std::min(std::max(gi * range, b2), 255);
      } else {
        const float gf = std::clamp(static_cast<float>(b2) / 24.0f, 2.0f, 8.0f);
        gain = std::min(std::max(static_cast<int>(gf * static_cast<float>(range)), b2), 255);
      }
      int w;
      if (six) {
        const float a1 =
            255.0f -
            static_cast<float>((std::max(0, 200 - y) + 200) * (255 - mnm.at(y, x))) / 200.0f;
        const float a2w = static_cast<float>(255 - (255 - a2) * 6);
        const float w0 =
            std::clamp(std::max(std::min(a1, a2w), static_cast<float>(2 * tt)), 0.0f, 255.0f);
        w = std::min(static_cast<int>(w0), 255 - qd);
        w = ((std::max(0, y - 84) + 76) * w) / 76;
        if (sum_gh < sum_afh) w /= 4;
        w = std::min(w, 255);
      } else {
        w = flag *
            std::min(std::clamp(std::max(255 - (255 - a2) * variant.weight_factor, 2 * tt), 0, 255),
                     255 - qd);
        if (variant.left_boost) w = std::min(w * (50 + std::max(64 - x, 0)) / 50, 255);
      }
      weight.at(y, x) = w;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const size_t p = size_t(2 * y + dy) * width + 2 * x + dx;
          int& ap = af[p];
          ap = (qd * (ap - 255) + 65025) / 255;
          const int bp = bf[p];
          int st = 0;
          const bool stretch = six ? l2.hi - l2.lo >= 21 : l2.lo < l2.hi;
          if (stretch && l2.lo < l2.hi)
            st = std::clamp(std::clamp((bp - l2.lo) * 255 / (l2.hi - l2.lo), 0, 255) - bp, -128,
                            128);
          const float limit = static_cast<float>(std::min(range, 32));
          const float d = std::clamp(
              static_cast<float>((bp - mnm.at(y, x)) * gain) / static_cast<float>(range) -
                  static_cast<float>(bp),
              -limit, limit);
          int dt = static_cast<int>(d);
          if (ramp_span != 0) {
            const int rx = std::max(x - ramp_from, 0);
            dt = dt + dt * rx * k.ramp_gain / 256 / ramp_span;
          }
          const float o = ((static_cast<float>(dt) * kd + static_cast<float>(bp) +
                            static_cast<float>(st) * k.k_stretch) *
                               static_cast<float>(255 - w) +
                           static_cast<float>(w * ap)) /
                              256.0f +
                          static_cast<float>(k.offset);
          out[p] = static_cast<uint8_t>(std::clamp(o, 0.0f, 255.0f));
        }
      }
    }
  }
  // 17: sharpening in place, raster order.
  for (int y = 1; y <= height - 2; ++y) {
    for (int x = 1; x <= width - 2; ++x) {
      const int qy = y / 2, qx = x / 2;
      float structure = static_cast<float>(2 * t.at(qy, qx));
      if (variant.left_taper)
        structure = structure * static_cast<float>(std::max(128 - x, 32)) / 32.0f;
      const float dark = std::clamp(
          std::max(static_cast<float>(255 - (255 - am2.at(qy, qx)) * 6), structure), 0.0f, 255.0f);
      int window = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) window += out[size_t(y + dy) * width + x + dx];
      uint8_t& p = out[size_t(y) * width + x];
      const int l = 9 * p - window;
      const float value = static_cast<float>(255 - static_cast<int>(dark)) * k.k_sharpen *
                              static_cast<float>(l) / 256.0f +
                          static_cast<float>(p);
      p = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
    }
  }
  r.out = std::move(out);
  r.am2 = am2;
  r.t = t;
  r.mnm = mnm;
  r.mxm = mxm;
  r.weight = weight;
  r.levels1 = l1;
  r.levels2 = l2;
  r.dark_level = qd;
  return r;
}

// The fixtures. kBrightRidges, kDimRidges: a background with the residue of an earlier finger
// (stripes in its left half), and frames A and B with ridges whose depth grows down the frame, a
// patch where A equals the background and a dark corner; a bright background makes the corrected
// frame darker than it (the brightness flag set), a dim one brighter. kOffsetSweep: A is the
// background less an offset that grows from 28 to 60 across the frame, so the local difference
// Gm - Am passes every consistency threshold where the residue makes the votes count. kFlat: a
// flat background and a flat A, so the stretched Am2 has no bright pixel.
enum class Scene { kBrightRidges, kDimRidges, kOffsetSweep, kFlat };

struct Fixture {
  int width, height;
  std::vector<uint8_t> g, a, b;
};

Fixture MakeFixture(int width, int height, Scene scene, uint32_t seed) {
  std::mt19937 rng(seed);
  Fixture f{width, height, {}, {}, {}};
  const size_t n = size_t(width) * height;
  f.g.resize(n);
  f.a.resize(n);
  f.b.resize(n);
  const int base = scene == Scene::kDimRidges ? 140 : 200;
  for (int y = 0; y < height; ++y) {
    const int depth = 40 + (y * 80) / height;
    for (int x = 0; x < width; ++x) {
      const size_t p = size_t(y) * width + x;
      if (scene == Scene::kFlat) {
        f.g[p] = 200;
        f.a[p] = 150;
        f.b[p] = static_cast<uint8_t>(100 + rng() % 60);
        continue;
      }
      const int residue = (x < width / 2 && ((x + y) / 3) % 2) ? 60 : 0;
      const int shade = base + (x * 50) / width + int(rng() % 12);
      f.g[p] = static_cast<uint8_t>(std::clamp(shade - residue, 0, 255));
      const int ridge = ((x + 2 * y) / 4) % 2 ? depth : 0;
      if (scene == Scene::kOffsetSweep) {
        f.a[p] = static_cast<uint8_t>(std::clamp(f.g[p] - (28 + (x * 33) / width), 0, 255));
        f.b[p] = static_cast<uint8_t>(std::clamp(f.g[p] - ridge / 2 - int(rng() % 25), 0, 255));
        continue;
      }
      const bool same = x > width * 3 / 4 && y < height / 3;  // A equals G here
      const bool dark = x < width / 5 && y > height * 2 / 3;
      int av = same ? f.g[p] : f.g[p] - ridge - int(rng() % 15);
      if (dark) av = int(rng() % 20);
      f.a[p] = static_cast<uint8_t>(std::clamp(av, 0, 255));
      int bv = f.g[p] - ridge / 2 - int(rng() % 25);
      if (dark) bv = int(rng() % 30);
      f.b[p] = static_cast<uint8_t>(std::clamp(bv, 0, 255));
    }
  }
  return f;
}

std::string Compare(const RefPlane& expected, const uint8_t* actual, bool as_signed = false) {
  for (int y = 0; y < expected.h; ++y)
    for (int x = 0; x < expected.w; ++x) {
      const uint8_t raw = actual[size_t(y) * expected.w + x];
      const int got = as_signed ? static_cast<int8_t>(raw) : raw;
      if (got != expected.at(y, x))
        return "(" + std::to_string(y) + ", " + std::to_string(x) + "): expected " +
               std::to_string(expected.at(y, x)) + ", got " + std::to_string(got);
    }
  return "";
}

std::string CompareImage(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                         int width) {
  int mismatches = 0;
  std::string first;
  for (size_t p = 0; p < expected.size(); ++p) {
    if (expected[p] == actual[p]) continue;
    if (mismatches++ == 0)
      first = "(" + std::to_string(p / width) + ", " + std::to_string(p % width) + "): expected " +
              std::to_string(expected[p]) + ", got " + std::to_string(actual[p]);
  }
  return mismatches ? std::to_string(mismatches) + " pixels differ, first " + first : "";
}

struct Case {
  const char* name;
  FusionSettings settings;
};

TEST(FusionReferenceTest, EveryMemberMatchesThePlainReferenceToTheByte) {
  // Sizes: even, an odd height, and for the members that take them an odd width and a height
  // whose half-resolution rows pass row 84 (the row rules of type 6).
  const struct {
    int width, height;
    bool odd_width;
  } sizes[] = {{64, 48, false}, {72, 41, false}, {58, 176, false}, {63, 50, true}, {41, 181, true}};
  for (const Member& member : kMembers) {
    const bool six = member.type6;
    for (const auto& size : sizes) {
      if (size.odd_width && !six) continue;  // the other callers guarantee an even width
      const Case cases[] = {
          {"finger",
           {.k_stretch = 0.8f,
            .k_detail = 0.4f,
            .k_sharpen = 0.02f,
            .raw_b = 1,
            .offset = 0,
            .ramp_start = size.width / 2,
            .ramp_gain = 64}},
          {"strong, with an offset",
           {.k_stretch = 1.0f,
            .k_detail = 0.9f,
            .k_sharpen = 0.2f,
            .raw_b = 1,
            .offset = 5,
            .ramp_start = size.width / 3 * 2,
            .ramp_gain = 200}},
          {"no finger", {.raw_b = 0, .ramp_start = size.width / 2, .ramp_gain = 64}},
          {"B corrected, ramp at the right edge",
           {.k_stretch = 0.8f,
            .k_detail = 0.4f,
            .k_sharpen = 0.03f,
            .raw_b = 0,
            .ramp_start = 2 * (size.width / 2),
            .ramp_gain = 64}},
      };
      const struct {
        Scene scene;
        const char* name;
      } scenes[] = {{Scene::kBrightRidges, "bright ridges"},
                    {Scene::kDimRidges, "dim ridges"},
                    {Scene::kOffsetSweep, "offset sweep"},
                    {Scene::kFlat, "flat"}};
      for (const auto& scene : scenes) {
        const Fixture f = MakeFixture(size.width, size.height, scene.scene, 7);
        for (const Case& c : cases) {
          SCOPED_TRACE(::testing::Message() << member.name << ", " << size.width << " x "
                                            << size.height << ", " << scene.name << ", " << c.name);
          std::vector<uint8_t> out(f.g.size(), 77);
          const RefResult expected =
              ReferenceFusion(member, f.g, f.a, f.b, out, size.width, size.height, c.settings);
          FusionWorkspace ws;
          ASSERT_TRUE(
              RunFusion(*member.variant,
                        {f.g.data(), f.a.data(), f.b.data(), out.data(), size.width, size.height},
                        c.settings, ws));
          EXPECT_EQ(ws.levels().lo1, expected.levels1.lo);
          EXPECT_EQ(ws.levels().hi1, expected.levels1.hi);
          EXPECT_EQ(ws.levels().lo2, expected.levels2.lo);
          EXPECT_EQ(ws.levels().hi2, expected.levels2.hi);
          EXPECT_EQ(ws.levels().dark_level, expected.dark_level);
          EXPECT_EQ(Compare(expected.t, ws.Plane(FusionPlane::kStructure)), "") << "T";
          EXPECT_EQ(Compare(expected.mnm, ws.Plane(FusionPlane::kLocalMinimumMean)), "") << "Mnm";
          EXPECT_EQ(Compare(expected.mxm, ws.Plane(FusionPlane::kLocalMaximumMean)), "") << "Mxm";
          EXPECT_EQ(Compare(expected.am2, ws.Plane(FusionPlane::kCorrectedAMean)), "") << "Am2";
          EXPECT_EQ(Compare(expected.weight, ws.Plane(FusionPlane::kBlendWeight)), "") << "w";
          EXPECT_EQ(CompareImage(expected.out, out, size.width), "") << "the fused image";
        }
      }
    }
  }
}

}  // namespace
}  // namespace sensor::imaging
