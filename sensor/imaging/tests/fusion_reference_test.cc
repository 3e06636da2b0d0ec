// The two-frame fusion end to end against a plain reference: every stage written out the slow
// way (full loops, no integral tables, no sliding windows, one plane per stage), for every member
// of the family, on small fixtures that reach every branch (residue of an earlier finger, bright
// and dark areas, rows past the type-6 row rules, odd sizes). The fused image must match to the
// byte, and so must the stages the workspace leaves readable, so a failure names its stage.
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
  RefPlane corrected_a_mean{0, 0, 0}, structure_map{0, 0, 0}, min_mean{0, 0, 0}, max_mean{0, 0, 0},
      weight{0, 0, 0};
  RefLevels corrected_levels, range_levels;
  int dark_level = 0;
};

// A member written out by hand, independent of the FusionVariant records (an error in a record
// must show here).
struct Member {
  const char* name;
  const FusionVariant* variant;  // the record under test
  bool replicate_margins;        // margins of the local means, structure map and range means
  int alpha_threshold;           // consistency votes (type 6 has its own rule)
  int range_percent;             // levels of the local minimum mean
  bool brightness_flag;          // background against the corrected frame
  int weight_factor;             // blend weight
  bool left_boost;               // blend weight, type 7
  bool left_taper;               // sharpening, type 7
  bool type6;                    // the type-6 differences
};

constexpr Member kMembers[] = {
    {.name = "module",
     .variant = &kModuleFusionVariant,
     .replicate_margins = false,
     .alpha_threshold = 31,
     .range_percent = 5,
     .brightness_flag = true,
     .weight_factor = 8,
     .left_boost = false,
     .left_taper = false,
     .type6 = false},
    {.name = "type 5",
     .variant = &kType5FusionVariant,
     .replicate_margins = true,
     .alpha_threshold = 31,
     .range_percent = 3,
     .brightness_flag = true,
     .weight_factor = 6,
     .left_boost = false,
     .left_taper = false,
     .type6 = false},
    {.name = "type 7",
     .variant = &kType7FusionVariant,
     .replicate_margins = true,
     .alpha_threshold = 47,
     .range_percent = 3,
     .brightness_flag = false,
     .weight_factor = 6,
     .left_boost = true,
     .left_taper = true,
     .type6 = false},
    {.name = "type 6",
     .variant = &kType6FusionVariant,
     .replicate_margins = true,
     .alpha_threshold = 47,
     .range_percent = 3,
     .brightness_flag = false,
     .weight_factor = 6,
     .left_boost = false,
     .left_taper = false,
     .type6 = true},
};

// Every stage of the fusion for one member, written out pixel by pixel.
RefResult ReferenceFusion(const Member& variant, const std::vector<uint8_t>& g,
                          const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                          std::vector<uint8_t> out, int width, int height,
                          const FusionSettings& k) {
  const bool six = variant.type6;
  const bool models = variant.replicate_margins;
  const int w2 = width / 2, h2 = height / 2;
  RefResult r;
  // Half resolution and local means.
  const RefPlane g_half = HalfOf(g, width, w2, h2), a_half = HalfOf(a, width, w2, h2);
  RefPlane g_mean(w2, h2, 255), a_mean(w2, h2, 255);
  Mean9Into(g_half, g_mean);
  Mean9Into(a_half, a_mean);
  if (models) {
    Replicate(g_mean, 4, 4);
    Replicate(a_mean, 4, 4);
  }
  // Consistency votes.
  RefPlane votes(w2, h2, 0);
  for (int y = 0; y < h2; ++y) {
    for (int x = 0; x < w2; ++x) {
      const int diff = g_mean.at(y, x) - a_mean.at(y, x);
      const int same_way =
          Sign(g_half.at(y, x) - g_mean.at(y, x)) * Sign(a_half.at(y, x) - a_mean.at(y, x));
      const int dev = std::abs(g_half.at(y, x) - g_mean.at(y, x));
      const int beta = dev <= 7 ? 0 : std::min(2, (dev - 8) / 16);
      if (six) {
        const double alpha = diff < 48 ? 2.0 : std::max(0.0, (80 - diff) / 16.0);
        votes.at(y, x) = static_cast<int>(same_way * alpha * beta);
      } else {
        const int alpha = diff <= variant.alpha_threshold
                              ? 2
                              : std::max(0, (a_mean.at(y, x) - g_mean.at(y, x) + 80) / 16);
        votes.at(y, x) = same_way * alpha * beta;
      }
    }
  }
  if (six) Replicate(votes, 2, 2);
  // Structure map.
  RefPlane structure_map(w2, h2, 0);
  if (h2 > 16 && width > 33) {
    const int m = six ? 4 : 8;
    for (int y = m; y <= h2 - 1 - m; ++y)
      for (int x = m; x <= w2 - 1 - m; ++x)
        structure_map.at(y, x) = std::clamp(4 * WindowSum9(votes, y, x), 0, 255);
    if (models) Replicate(structure_map, 4, 4);
    for (int pass = 0; pass < 2; ++pass) {
      Mean9Into(structure_map, structure_map);
      if (models) Replicate(structure_map, 4, 4);
    }
  }
  // Corrected frames.
  auto shift = [&](int y, int x) {
    const int q = std::clamp(g_mean.at(y / 2, x / 2) - a_mean.at(y / 2, x / 2), -16, 16);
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
  // Means of the corrected frames.
  RefPlane corrected_a_half(w2, h2, 0), corrected_b_half(w2, h2, 0);
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      corrected_a_half.at(y, x) = af[size_t(2 * y) * width + 2 * x];
      corrected_b_half.at(y, x) = bf[size_t(2 * y) * width + 2 * x];
    }
  RefPlane corrected_a_mean(w2, h2, 255), corrected_b_mean(w2, h2, 255);
  Mean9Into(corrected_a_half, corrected_a_mean);
  Mean9Into(corrected_b_half, corrected_b_mean);
  Replicate(corrected_a_mean, 4, 4);
  Replicate(corrected_b_mean, 4, 4);
  // Levels of the corrected A mean.
  const RefLevels corrected_levels = LevelsOf(corrected_a_mean, 3);
  // Local extremes of the corrected B at half resolution and their means.
  RefPlane local_min(w2, h2, 0), local_max(w2, h2, 0);
  for (int y = 4; y <= h2 - 5; ++y) {
    for (int x = 4; x <= w2 - 5; ++x) {
      int lo = 255, hi = 0;
      for (int yy = y - 4; yy <= y + 4; ++yy)
        for (int xx = x - 4; xx <= x + 4; ++xx) {
          lo = std::min(lo, corrected_b_half.at(yy, xx));
          hi = std::max(hi, corrected_b_half.at(yy, xx));
        }
      local_min.at(y, x) = lo;
      local_max.at(y, x) = hi;
    }
  }
  Replicate(local_min, 4, 4);
  Replicate(local_max, 4, 4);
  RefPlane min_mean(w2, h2, 0), max_mean(w2, h2, 255);
  Mean9Into(local_min, min_mean);
  Mean9Into(local_max, max_mean);
  if (models) {
    Replicate(min_mean, 4, 4);
    Replicate(max_mean, 4, 4);
  }
  // Levels of the local minimum mean.
  const RefLevels range_levels = LevelsOf(min_mean, variant.range_percent);
  // Level stretch of the corrected A mean.
  if (corrected_levels.lo < corrected_levels.hi) {
    for (int y = 0; y < h2; ++y) {
      for (int x = 0; x < w2; ++x) {
        int& v = corrected_a_mean.at(y, x);
        if (six) {
          const int gr = y <= h2 / 2 ? 256 : std::min(256, (h2 - 2) * 128 / (y + 1));
          const int tr = std::max(0, y - 84);
          const int stretched = ((v - corrected_levels.lo) * gr * 255) /
                                ((corrected_levels.hi - corrected_levels.lo) * 256);
          v = std::clamp((tr + 76) * stretched / 76, 0, 255);
        } else {
          v = std::clamp(
              (v - corrected_levels.lo) * 255 / (corrected_levels.hi - corrected_levels.lo), 0,
              255);
        }
      }
    }
  }
  // Residue of earlier fingers whitened in the corrected A.
  for (int y = 0; y < hf; ++y)
    for (int x = 0; x < wf; ++x) {
      const int u = std::clamp(static_cast<int>(2.5 * structure_map.at(y / 2, x / 2)), 0, 255);
      int& p = af[size_t(y) * width + x];
      p = (255 * u + p * (255 - u)) / 256;
    }
  // Bright level.
  int bright_count = 0;
  int bright_sum = 0;
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x)
      if (corrected_a_mean.at(y, x) > 230) {
        ++bright_count;
        bright_sum += corrected_b_mean.at(y, x);
      }
  const bool unit_range = six && bright_count == 0;
  const float bright =
      bright_count ? static_cast<float>(bright_sum) / static_cast<float>(bright_count) : 255.0f;
  // Dark level.
  int dark_sum = 0, dark_count = 0;
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      const int d = std::clamp(
          std::max(255 - (255 - corrected_a_mean.at(y, x)) * 6, 2 * structure_map.at(y, x)), 0,
          255);
      if (d < 64) {
        dark_sum += corrected_a_mean.at(y, x);
        ++dark_count;
      }
    }
  const int v = dark_count ? dark_sum / dark_count : 255;
  const int dark_level = six ? std::clamp(3 * v - 270, 0, 255) : std::clamp(4 * v - 360, 0, 255);
  // Brightness of the background against the corrected frame.
  long sum_g_half = 0, sum_corrected_a = 0;
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      sum_g_half += g_half.at(y, x);
      sum_corrected_a += corrected_a_half.at(y, x);
    }
  const int flag = variant.brightness_flag ? (sum_g_half >= sum_corrected_a ? 1 : 0) : 1;
  // The blend.
  const float kd = k.k_detail * static_cast<float>(255 - dark_level) / 256.0f;
  const int ramp_from = k.ramp_start / 2;
  const int ramp_span = w2 - ramp_from;
  RefPlane weight(w2, h2, 0);
  for (int y = 0; y < h2; ++y) {
    for (int x = 0; x < w2; ++x) {
      const int a_mean_value = corrected_a_mean.at(y, x), b_mean_value = corrected_b_mean.at(y, x),
                structure_value = structure_map.at(y, x);
      const int range =
          unit_range
              ? 1
              : std::max(1,
                         static_cast<int>(std::min(bright, static_cast<float>(max_mean.at(y, x))) -
                                          static_cast<float>(min_mean.at(y, x))));
      int gain;
      if (six) {
        const int gi = std::clamp(b_mean_value / 24, 2, 8);
        gain = std::min(std::max(gi * range, b_mean_value), 255);
      } else {
        const float gf = std::clamp(static_cast<float>(b_mean_value) / 24.0f, 2.0f, 8.0f);
        gain =
            std::min(std::max(static_cast<int>(gf * static_cast<float>(range)), b_mean_value), 255);
      }
      int w;
      if (six) {
        const float row_limit =
            255.0f -
            static_cast<float>((std::max(0, 200 - y) + 200) * (255 - min_mean.at(y, x))) / 200.0f;
        const float darkness_limit = static_cast<float>(255 - (255 - a_mean_value) * 6);
        const float w0 = std::clamp(
            std::max(std::min(row_limit, darkness_limit), static_cast<float>(2 * structure_value)),
            0.0f, 255.0f);
        w = std::min(static_cast<int>(w0), 255 - dark_level);
        w = ((std::max(0, y - 84) + 76) * w) / 76;
        if (sum_g_half < sum_corrected_a) w /= 4;
        w = std::min(w, 255);
      } else {
        w = flag * std::min(std::clamp(std::max(255 - (255 - a_mean_value) * variant.weight_factor,
                                                2 * structure_value),
                                       0, 255),
                            255 - dark_level);
        if (variant.left_boost) w = std::min(w * (50 + std::max(64 - x, 0)) / 50, 255);
      }
      weight.at(y, x) = w;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const size_t p = size_t(2 * y + dy) * width + 2 * x + dx;
          int& ap = af[p];
          ap = (dark_level * (ap - 255) + 65025) / 255;
          const int bp = bf[p];
          int st = 0;
          const bool stretch =
              six ? range_levels.hi - range_levels.lo >= 21 : range_levels.lo < range_levels.hi;
          if (stretch && range_levels.lo < range_levels.hi)
            st = std::clamp(
                std::clamp((bp - range_levels.lo) * 255 / (range_levels.hi - range_levels.lo), 0,
                           255) -
                    bp,
                -128, 128);
          const float limit = static_cast<float>(std::min(range, 32));
          const float d = std::clamp(
              static_cast<float>((bp - min_mean.at(y, x)) * gain) / static_cast<float>(range) -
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
  // Sharpening in place, raster order.
  for (int y = 1; y <= height - 2; ++y) {
    for (int x = 1; x <= width - 2; ++x) {
      const int qy = y / 2, qx = x / 2;
      float structure = static_cast<float>(2 * structure_map.at(qy, qx));
      if (variant.left_taper)
        structure = structure * static_cast<float>(std::max(128 - x, 32)) / 32.0f;
      const float dark = std::clamp(
          std::max(static_cast<float>(255 - (255 - corrected_a_mean.at(qy, qx)) * 6), structure),
          0.0f, 255.0f);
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
  r.corrected_a_mean = corrected_a_mean;
  r.structure_map = structure_map;
  r.min_mean = min_mean;
  r.max_mean = max_mean;
  r.weight = weight;
  r.corrected_levels = corrected_levels;
  r.range_levels = range_levels;
  r.dark_level = dark_level;
  return r;
}

// The fixtures. kBrightRidges, kDimRidges: a background with the residue of an earlier finger
// (stripes in its left half), and frames A and B with ridges whose depth grows down the frame, a
// patch where A equals the background and a dark corner; a bright background makes the corrected
// frame darker than it (the brightness flag set), a dim one brighter. kOffsetSweep: A is the
// background less an offset that grows from 28 to 60 across the frame, so the local difference
// between the background and A means passes every consistency threshold where the residue makes
// the votes count. kFlat: a flat background and a flat A, so the stretched corrected A mean has
// no bright pixel.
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
          ASSERT_TRUE(RunFusion(*member.variant,
                                {.background = f.g.data(),
                                 .frame_a = f.a.data(),
                                 .frame_b = f.b.data(),
                                 .out = out.data(),
                                 .width = size.width,
                                 .height = size.height},
                                c.settings, ws));
          EXPECT_EQ(ws.levels().corrected_lo, expected.corrected_levels.lo);
          EXPECT_EQ(ws.levels().corrected_hi, expected.corrected_levels.hi);
          EXPECT_EQ(ws.levels().range_lo, expected.range_levels.lo);
          EXPECT_EQ(ws.levels().range_hi, expected.range_levels.hi);
          EXPECT_EQ(ws.levels().dark_level, expected.dark_level);
          EXPECT_EQ(Compare(expected.structure_map, ws.Plane(FusionPlane::kStructure)), "")
              << "structure map";
          EXPECT_EQ(Compare(expected.min_mean, ws.Plane(FusionPlane::kLocalMinimumMean)), "")
              << "local minimum mean";
          EXPECT_EQ(Compare(expected.max_mean, ws.Plane(FusionPlane::kLocalMaximumMean)), "")
              << "local maximum mean";
          EXPECT_EQ(Compare(expected.corrected_a_mean, ws.Plane(FusionPlane::kCorrectedAMean)), "")
              << "corrected A mean";
          EXPECT_EQ(Compare(expected.weight, ws.Plane(FusionPlane::kBlendWeight)), "")
              << "blend weight";
          EXPECT_EQ(CompareImage(expected.out, out, size.width), "") << "the fused image";
        }
      }
    }
  }
}

}  // namespace
}  // namespace sensor::imaging
