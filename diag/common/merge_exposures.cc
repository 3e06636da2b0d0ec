#include "diag/common/merge_exposures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "diag/common/is_image.h"
#include "diag/common/merge_primitives.h"
#include "sensor/imaging/frame_stability.h"
#include "sensor/imaging/integral_table.h"

namespace diag {
namespace {

constexpr int kMatchPercent = 60;
constexpr int kTextureMargin = 8;  // the texture weight's window centres start 8 in
constexpr int kRampStart = 88;     // half columns after which the detail term grows

using Plane = std::vector<uint8_t>;

int Sign(int v) { return (v > 0) - (v < 0); }

uint8_t TruncClamp(float v) {
  float c = v > 0.0f ? v : 0.0f;  // NaN becomes 0
  c = c < 255.0f ? c : 255.0f;
  return static_cast<uint8_t>(c);
}

// The half-resolution geometry and the half-resolution planes shared by the stages.
struct HalfGeometry {
  int w;
  int h;
  size_t size() const { return static_cast<size_t>(w) * h; }
  size_t at(int r, int c) const { return static_cast<size_t>(r) * w + c; }
};

Plane HalfCopy(const uint8_t* full, int stride, const HalfGeometry& g) {
  Plane half(g.size());
  for (int r = 0; r < g.h; ++r) {
    const uint8_t* row = full + static_cast<size_t>(2 * r) * stride;
    for (int c = 0; c < g.w; ++c) half[g.at(r, c)] = row[2 * c];
  }
  return half;
}

// Box9 in the interior, `outside` elsewhere.
Plane Box9Filled(const Plane& plane, const HalfGeometry& g, uint8_t outside,
                 std::vector<int32_t>& table) {
  Plane mean(g.size(), outside);
  Box9(plane.data(), mean.data(), g.w, g.h, table);
  return mean;
}

// Texture votes: whether the background's and the frame's deviations from their local means
// agree, weighted by how alike the two means are and how strong the background's deviation is.
std::vector<int8_t> TextureVotes(const Plane& bg, const Plane& m_bg, const Plane& cur,
                                 const Plane& m_cur, const HalfGeometry& g) {
  std::vector<int8_t> votes(g.size());
  for (size_t i = 0; i < g.size(); ++i) {
    const int d = m_bg[i] - m_cur[i];
    const int e = std::abs(bg[i] - m_bg[i]);
    const float a = d < 32 ? 2.0f : std::max(0.0f, static_cast<float>(80 - d) * 0.0625f);
    const float b = e < 8 ? 0.0f : std::min(2.0f, static_cast<float>(e - 8) * 0.0625f);
    const int signs = Sign(bg[i] - m_bg[i]) * Sign(cur[i] - m_cur[i]);
    votes[i] = static_cast<int8_t>(static_cast<float>(signs) * a * b);
  }
  return votes;
}

// Texture weight G: four times the 9 x 9 vote sum, then smoothed twice.
Plane TextureWeight(const std::vector<int8_t>& votes, const HalfGeometry& g,
                    std::vector<int32_t>& table) {
  Plane weight(g.size(), 0);
  table.assign(static_cast<size_t>(g.w + 1) * (g.h + 1), 0);
  sensor::imaging::BuildIntegralTableSigned(reinterpret_cast<const uint8_t*>(votes.data()),
                                            table.data(), g.h, g.w);
  const int r = kMergeWindowRadius;
  for (int y = kTextureMargin; y < g.h - kTextureMargin; ++y) {
    for (int x = kTextureMargin; x < g.w - kTextureMargin; ++x) {
      const int32_t sum = sensor::imaging::WindowSum(table.data(), g.w, y - r, x - r, y + r, x + r);
      weight[g.at(y, x)] = static_cast<uint8_t>(std::clamp(4 * sum, 0, 255));
    }
  }
  for (int pass = 0; pass < 2; ++pass) Box9(weight.data(), weight.data(), g.w, g.h, table);
  return weight;
}

// Margins of the stretched means: rows, then columns, copy the nearest interior value.
void ReplicateMargins(Plane& plane, const HalfGeometry& g) {
  ReplicateBorder(plane.data(), g.w, g.h);
}

// Local extremes with the merge's own margin rule: one pass in raster order where margin rows
// copy row 4 or h - 5 and then margin columns copy column 4 or w - 5, each reading what the pass
// has written so far (so the two left 4 x 4 corners keep their start values).
void LocalExtremes(const Plane& plane, const HalfGeometry& g, Plane& minimum, Plane& maximum) {
  minimum.assign(g.size(), 0);
  maximum.assign(g.size(), 255);
  Extremes9(plane.data(), minimum.data(), maximum.data(), g.w, g.h);
  const int r = kMergeWindowRadius;
  for (Plane* map : {&minimum, &maximum}) {
    Plane& m = *map;
    for (int y = 0; y < g.h; ++y) {
      for (int x = 0; x < g.w; ++x) {
        if (y < r) m[g.at(y, x)] = m[g.at(r, x)];
        if (y >= g.h - r) m[g.at(y, x)] = m[g.at(g.h - r - 1, x)];
        if (x < r) m[g.at(y, x)] = m[g.at(y, r)];
        if (x >= g.w - r) m[g.at(y, x)] = m[g.at(y, g.w - r - 1)];
      }
    }
  }
}

// The levels and weights of step "bright, flat, u, c, bg" of the blend.
struct BlendLevels {
  float bright;
  int c;
  int bg;
  float k2;
};

BlendLevels MeasureBlend(const Plane& m1, const Plane& m2, const Plane& flat,
                         const std::vector<int32_t>& bg_table, const std::vector<int32_t>& cur_table,
                         const HalfGeometry& g, float k2) {
  BlendLevels levels{};
  float bright_sum = 0.0f;
  int64_t bright_count = 0, dark_sum = 0, dark_count = 0;
  for (size_t i = 0; i < g.size(); ++i) {
    if (m1[i] > 230) {
      bright_sum += m2[i];
      ++bright_count;
    }
    if (flat[i] < 64) {
      dark_sum += m1[i];
      ++dark_count;
    }
  }
  // Without a bright pixel there is no bright level to measure: 255 keeps the range open.
  levels.bright = bright_count > 0 ? bright_sum / static_cast<float>(bright_count) : 255.0f;
  const int u = dark_count > 0 ? static_cast<int>(dark_sum / dark_count) : 255;
  levels.c = std::clamp(4 * u - 360, 0, 255);
  // The sums over rows 0 .. y - 1 and columns 0 .. x - 1 that sit at storage position h w - 1
  // of the (w + 1)-wide tables.
  const size_t position = g.size() - 1;
  levels.bg = bg_table[position] >= cur_table[position] ? 1 : 0;
  levels.k2 = k2 * static_cast<float>(255 - levels.c) / 256.0f;
  return levels;
}

// Copies the last column and row of an odd-sized frame from their neighbours.
void FillOddEdges(uint8_t* output, int width, int height) {
  if (width % 2 == 1 && width >= 2) {
    for (int y = 0; y < height; ++y) {
      uint8_t* row = output + static_cast<size_t>(y) * width;
      row[width - 1] = row[width - 2];
    }
  }
  if (height % 2 == 1 && height >= 2) {
    std::memcpy(output + static_cast<size_t>(height - 1) * width,
                output + static_cast<size_t>(height - 2) * width, static_cast<size_t>(width));
  }
}

}  // namespace

bool CompareFrames(const uint8_t* previous, const uint8_t* current, int width, int height) {
  if (previous == nullptr || current == nullptr || width <= 0 || height <= 0) return false;
  // The core's correlation counts a centre without samples as matching; here it must not
  // divide by its sample count, and two frames without a centre are no evidence of a still
  // finger.
  const int64_t centre = static_cast<int64_t>(width / 2) * (height / 2);
  if (centre < 2) return false;
  return sensor::imaging::IsFrameStable(previous, current, kMatchPercent, width, height) == 1;
}

void MergeExposures(const uint8_t* background, const uint8_t* current, const uint8_t* merge_frame,
                    uint8_t* output, int height, int width, MergeGains gains, bool finger_on) {
  if (background == nullptr || current == nullptr || merge_frame == nullptr ||
      output == nullptr || width <= 0 || height <= 0)
    return;
  const HalfGeometry g{width / 2, height / 2};
  constexpr int kWindow = 2 * kMergeWindowRadius + 1;
  if (g.w < kWindow || g.h < kWindow) {
    if (output != current) std::memcpy(output, current, static_cast<size_t>(width) * height);
    return;
  }
  std::vector<int32_t> table;

  const Plane bg_half = HalfCopy(background, width, g);
  const Plane cur_half = HalfCopy(current, width, g);
  const Plane m_bg = Box9Filled(bg_half, g, 255, table);
  const Plane m_cur = Box9Filled(cur_half, g, 255, table);
  const Plane texture = TextureWeight(TextureVotes(bg_half, m_bg, cur_half, m_cur, g), g, table);
  // Offset t: the difference of the local means, limited to -16..16.
  std::vector<int> offset(g.size());
  for (size_t i = 0; i < g.size(); ++i) offset[i] = std::clamp(m_bg[i] - m_cur[i], -16, 16);

  // F1: the current frame without its background; F2: the merge frame, the same way unless a
  // finger lies on the sensor.
  Plane f1(static_cast<size_t>(width) * height), f2(static_cast<size_t>(width) * height);
  for (int y = 0; y < 2 * g.h; ++y) {
    for (int x = 0; x < 2 * g.w; ++x) {
      const size_t p = static_cast<size_t>(y) * width + x;
      const int t = offset[g.at(y / 2, x / 2)];
      f1[p] = static_cast<uint8_t>(std::clamp(current[p] - background[p] + 255 + t, 0, 255));
      f2[p] = finger_on ? merge_frame[p]
                        : static_cast<uint8_t>(
                              std::clamp(merge_frame[p] - background[p] + 255 + t, 0, 255));
    }
  }

  const Plane f1_half = HalfCopy(f1.data(), width, g);
  const Plane f2_half = HalfCopy(f2.data(), width, g);
  std::vector<int32_t> bg_table(static_cast<size_t>(g.w + 1) * (g.h + 1), 0);
  std::vector<int32_t> cur_table(bg_table.size(), 0);
  sensor::imaging::BuildIntegralTable(bg_half.data(), bg_table.data(), g.h, g.w);
  sensor::imaging::BuildIntegralTable(f1_half.data(), cur_table.data(), g.h, g.w);

  Plane m1 = Box9Filled(f1_half, g, 0, table);
  Plane m2 = Box9Filled(f2_half, g, 0, table);
  ReplicateMargins(m1, g);
  ReplicateMargins(m2, g);
  const PercentilePair levels1 = PercentilePairOf(m1.data(), g.w, g.h);

  Plane lmin, lmax;
  LocalExtremes(f2_half, g, lmin, lmax);
  const Plane dark = Box9Filled(lmin, g, 0, table);
  const Plane bright_map = Box9Filled(lmax, g, 255, table);
  const PercentilePair levels2 = PercentilePairOf(dark.data(), g.w, g.h);

  if (levels1.lo < levels1.hi) {
    for (uint8_t& v : m1)
      v = static_cast<uint8_t>(std::clamp((v - levels1.lo) * 255 / (levels1.hi - levels1.lo), 0, 255));
  }

  // Texture lift of F1.
  for (int r = 0; r < g.h; ++r) {
    for (int c = 0; c < g.w; ++c) {
      const int p = TruncClamp(static_cast<float>(texture[g.at(r, c)]) * 2.5f);
      for (int dy = 0; dy < 2; ++dy) {
        uint8_t* row = f1.data() + static_cast<size_t>(2 * r + dy) * width + 2 * c;
        for (int dx = 0; dx < 2; ++dx) row[dx] = static_cast<uint8_t>((255 * p + row[dx] * (255 - p)) / 256);
      }
    }
  }

  Plane flat(g.size());
  for (size_t i = 0; i < g.size(); ++i) {
    const double v = std::max(255.0 - (255.0 - m1[i]) * 6.0, 2.0 * texture[i]);
    flat[i] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
  }
  const BlendLevels blend = MeasureBlend(m1, m2, flat, bg_table, cur_table, g, gains.k2);

  for (int r = 0; r < g.h; ++r) {
    for (int col = 0; col < g.w; ++col) {
      const size_t i = g.at(r, col);
      const float top = std::min(blend.bright, static_cast<float>(bright_map[i]));
      const int range = static_cast<int>(std::max(1.0f, top - static_cast<float>(dark[i])));
      const int k = static_cast<int>(std::clamp(static_cast<float>(m2[i]) / 24.0f, 2.0f, 8.0f));
      const int cap = std::min(255, std::max(static_cast<int>(static_cast<float>(range) * static_cast<float>(k)), static_cast<int>(m2[i])));
      const int wt = blend.bg * std::min(static_cast<int>(flat[i]), 255 - blend.c);
      const float limit_low = static_cast<float>(std::max(-range, -32));
      const float limit_high = static_cast<float>(std::min(range, 32));
      const int ramp = std::max(0, col - kRampStart);
      for (int dy = 0; dy < 2; ++dy) {
        const size_t base = static_cast<size_t>(2 * r + dy) * width + 2 * col;
        for (int dx = 0; dx < 2; ++dx) {
          const size_t p = base + dx;
          const int f1v = (65025 - (255 - f1[p]) * blend.c) / 255;
          const int f2v = f2[p];
          int s = 0;
          if (levels2.lo < levels2.hi) {
            const int stretched = std::clamp((f2v - levels2.lo) * 255 / (levels2.hi - levels2.lo), 0, 255);
            s = std::clamp(stretched - f2v, -128, 128);
          }
          const float detail = static_cast<float>(f2v - dark[i]) * static_cast<float>(cap) /
                                   static_cast<float>(range) -
                               static_cast<float>(f2v);
          int d = static_cast<int>(std::clamp(detail, limit_low, limit_high));
          if (g.w > kRampStart) d += ((ramp * d * 64) / 256) / (g.w - kRampStart);
          const float blended = ((static_cast<float>(d) * blend.k2 + static_cast<float>(f2v) +
                                  static_cast<float>(s) * gains.k1) *
                                     static_cast<float>(255 - wt) +
                                 static_cast<float>(f1v * wt)) /
                                256.0f;
          output[p] = TruncClamp(blended);
        }
      }
    }
  }

  // Sharpening in place, in raster order: neighbours above and to the left are already done.
  for (int y = 1; y < 2 * g.h - 1; ++y) {
    for (int x = 1; x < 2 * g.w - 1; ++x) {
      uint8_t* p = output + static_cast<size_t>(y) * width + x;
      const int v = *p;
      const int n = p[-width - 1] + p[-width] + p[-width + 1] + p[-1] + p[1] + p[width - 1] +
                    p[width] + p[width + 1];
      const float gain = static_cast<float>(255 - flat[g.at(y / 2, x / 2)]) * gains.k3;
      *p = TruncClamp(static_cast<float>(v) + gain * static_cast<float>(8 * v - n) / 256.0f);
    }
  }
  FillOddEdges(output, width, height);
}

}  // namespace diag
