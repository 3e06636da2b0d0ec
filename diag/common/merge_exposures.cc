#include "diag/common/merge_exposures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "diag/common/is_image.h"
#include "diag/common/merge_primitives.h"
#include "imaging/frame_stability.h"
#include "imaging/integral_table.h"

namespace diag {
namespace {

constexpr int kMatchPercent = 60;
constexpr int kTextureMargin = 8;  // the texture weight's window centres start 8 in
constexpr int kRampStart = 88;     // half columns after which the detail term grows
constexpr int kBrightLevel = 230;  // a corrected current mean above this measures the bright level
constexpr int kFlatDark = 64;      // flat below this measures the dark level

using Plane = std::vector<uint8_t>;

int Sign(int v) { return (v > 0) - (v < 0); }

uint8_t TruncClamp(float v) {
  float c = v > 0.0f ? v : 0.0f;  // NaN becomes 0
  c = c < 255.0f ? c : 255.0f;
  return static_cast<uint8_t>(c);
}

// Half-resolution geometry: the pixel at even row and column of the full frame (stride `stride`)
// stands for its 2 x 2 block.
struct HalfGeometry {
  int w;
  int h;
  int stride;
  size_t size() const { return static_cast<size_t>(w) * h; }
  size_t at(int r, int c) const { return static_cast<size_t>(r) * w + c; }
  size_t full(int y, int x) const { return static_cast<size_t>(y) * stride + x; }
};

void HalfCopy(const uint8_t* full, const HalfGeometry& g, Plane& half) {
  half.resize(g.size());
  for (int r = 0; r < g.h; ++r) {
    const uint8_t* row = full + g.full(2 * r, 0);
    uint8_t* out = half.data() + g.at(r, 0);
    for (int c = 0; c < g.w; ++c) out[c] = row[2 * c];
  }
}

// target := Box9 of `plane` in the interior, `outside` elsewhere.
void Box9Filled(const Plane& plane, const HalfGeometry& g, uint8_t outside, Plane& target,
                std::vector<int32_t>& table) {
  target.assign(g.size(), outside);
  Box9(plane.data(), target.data(), g.w, g.h, table);
}

// Texture votes: whether the background's and the frame's deviations from their local means
// agree, weighted by how alike the two means are and how strong the background's deviation is.
void TextureVotes(MergeWorkspace& ws, const HalfGeometry& g) {
  ws.votes.resize(g.size());
  for (size_t i = 0; i < g.size(); ++i) {
    const int d = ws.bg_mean[i] - ws.cur_mean[i];
    const int e = std::abs(ws.bg_half[i] - ws.bg_mean[i]);
    const float a = d < 32 ? 2.0f : std::max(0.0f, static_cast<float>(80 - d) * 0.0625f);
    const float b = e < 8 ? 0.0f : std::min(2.0f, static_cast<float>(e - 8) * 0.0625f);
    const int signs = Sign(ws.bg_half[i] - ws.bg_mean[i]) * Sign(ws.cur_half[i] - ws.cur_mean[i]);
    ws.votes[i] = static_cast<int8_t>(static_cast<float>(signs) * a * b);
  }
}

// Texture weight: four times the 9 x 9 vote sum, then smoothed twice.
void TextureWeight(MergeWorkspace& ws, const HalfGeometry& g) {
  ws.texture.assign(g.size(), 0);
  ws.table.assign(static_cast<size_t>(g.w + 1) * (g.h + 1), 0);
  sensor::imaging::BuildIntegralTableSigned(reinterpret_cast<const uint8_t*>(ws.votes.data()),
                                            ws.table.data(), g.h, g.w);
  const int r = kMergeWindowRadius;
  for (int y = kTextureMargin; y < g.h - kTextureMargin; ++y) {
    for (int x = kTextureMargin; x < g.w - kTextureMargin; ++x) {
      const int32_t sum =
          sensor::imaging::WindowSum(ws.table.data(), g.w, y - r, x - r, y + r, x + r);
      ws.texture[g.at(y, x)] = static_cast<uint8_t>(std::clamp(4 * sum, 0, 255));
    }
  }
  for (int pass = 0; pass < 2; ++pass)
    Box9(ws.texture.data(), ws.texture.data(), g.w, g.h, ws.table);
}

// Corrected frames: the current frame without its background, and the merge frame the same way
// unless a finger lies on the sensor; both lifted by the local-mean offset.
void SubtractBackground(const uint8_t* background, const uint8_t* current, const uint8_t* merge,
                        bool finger_on, MergeWorkspace& ws, const HalfGeometry& g) {
  ws.offset.resize(g.size());
  for (size_t i = 0; i < g.size(); ++i)
    ws.offset[i] = std::clamp(ws.bg_mean[i] - ws.cur_mean[i], -16, 16);
  ws.current_corrected.resize(static_cast<size_t>(g.stride) * 2 * g.h);
  ws.merge_corrected.resize(ws.current_corrected.size());
  for (int y = 0; y < 2 * g.h; ++y) {
    const int* t_row = ws.offset.data() + g.at(y / 2, 0);
    for (int x = 0; x < 2 * g.w; ++x) {
      const size_t p = g.full(y, x);
      const int t = t_row[x / 2];
      ws.current_corrected[p] =
          static_cast<uint8_t>(std::clamp(current[p] - background[p] + 255 + t, 0, 255));
      ws.merge_corrected[p] =
          finger_on ? merge[p]
                    : static_cast<uint8_t>(std::clamp(merge[p] - background[p] + 255 + t, 0, 255));
    }
  }
}

// Local extremes with the merge's own margin rule: one pass in raster order where margin rows
// copy row 4 or h - 5 and then margin columns copy column 4 or w - 5, each reading what the pass
// has written so far (so the two left 4 x 4 corners keep their start values).
void LocalExtremes(MergeWorkspace& ws, const HalfGeometry& g) {
  ws.lmin.assign(g.size(), 0);
  ws.lmax.assign(g.size(), 255);
  Extremes9(ws.merge_half_corrected.data(), ws.lmin.data(), ws.lmax.data(), g.w, g.h);
  const int r = kMergeWindowRadius;
  for (Plane* map : {&ws.lmin, &ws.lmax}) {
    Plane& m = *map;
    for (int y = 0; y < g.h; ++y) {
      const bool margin_row = y < r || y >= g.h - r;
      for (int x = 0; x < g.w; ++x) {
        if (!margin_row && x >= r && x < g.w - r) continue;
        if (y < r) m[g.at(y, x)] = m[g.at(r, x)];
        if (y >= g.h - r) m[g.at(y, x)] = m[g.at(g.h - r - 1, x)];
        if (x < r) m[g.at(y, x)] = m[g.at(y, r)];
        if (x >= g.w - r) m[g.at(y, x)] = m[g.at(y, g.w - r - 1)];
      }
    }
  }
}

// The frame-wide levels of the blend.
struct BlendLevels {
  float bright;             // corrected merge mean where the corrected current mean is bright
  int dark_level;           // from the mean of the corrected current mean over flat areas
  int background_brighter;  // 1 when the background is the brighter
  float detail_gain;        // detail gain scaled by the dark level
};

BlendLevels MeasureBlend(const MergeWorkspace& ws, const HalfGeometry& g, float detail_gain) {
  BlendLevels levels{};
  float bright_sum = 0.0f;
  int64_t bright_count = 0, dark_sum = 0, dark_count = 0;
  for (size_t i = 0; i < g.size(); ++i) {
    if (ws.corrected_current_mean[i] > kBrightLevel) {
      bright_sum += ws.corrected_merge_mean[i];
      ++bright_count;
    }
    if (ws.flat[i] < kFlatDark) {
      dark_sum += ws.corrected_current_mean[i];
      ++dark_count;
    }
  }
  // Without a bright pixel there is no bright level to measure: 255 keeps the range open.
  levels.bright = bright_count > 0 ? bright_sum / static_cast<float>(bright_count) : 255.0f;
  const int u = dark_count > 0 ? static_cast<int>(dark_sum / dark_count) : 255;
  levels.dark_level = std::clamp(4 * u - 360, 0, 255);
  // The sums over rows 0 .. y - 1 and columns 0 .. x - 1 that sit at storage position h w - 1
  // of the (w + 1)-wide tables.
  const size_t position = g.size() - 1;
  levels.background_brighter = ws.bg_table[position] >= ws.cur_table[position] ? 1 : 0;
  levels.detail_gain = detail_gain * static_cast<float>(255 - levels.dark_level) / 256.0f;
  return levels;
}

// Stretch of the corrected current mean between its percentiles, the texture lift of the corrected
// current frame and the flatness map.
void StretchAndLift(MergeWorkspace& ws, const HalfGeometry& g, PercentilePair levels) {
  if (levels.lo < levels.hi) {
    for (uint8_t& v : ws.corrected_current_mean)
      v = static_cast<uint8_t>(std::clamp((v - levels.lo) * 255 / (levels.hi - levels.lo), 0, 255));
  }
  ws.flat.resize(g.size());
  for (int r = 0; r < g.h; ++r) {
    for (int c = 0; c < g.w; ++c) {
      const size_t i = g.at(r, c);
      const int p = TruncClamp(static_cast<float>(ws.texture[i]) * 2.5f);
      for (int dy = 0; dy < 2; ++dy) {
        uint8_t* row = ws.current_corrected.data() + g.full(2 * r + dy, 2 * c);
        for (int dx = 0; dx < 2; ++dx)
          row[dx] = static_cast<uint8_t>((255 * p + row[dx] * (255 - p)) / 256);
      }
      const int flat = std::max(255 - (255 - ws.corrected_current_mean[i]) * 6, 2 * ws.texture[i]);
      ws.flat[i] = static_cast<uint8_t>(std::clamp(flat, 0, 255));
    }
  }
}

// The per-half-pixel terms of the blend.
struct HalfTerms {
  float range;
  float cap;
  float limit_low;
  float limit_high;
  int wt;
  int dark;
};

HalfTerms TermsAt(const MergeWorkspace& ws, const BlendLevels& levels, size_t i) {
  const float top = std::min(levels.bright, static_cast<float>(ws.bright[i]));
  const int range = static_cast<int>(std::max(1.0f, top - static_cast<float>(ws.dark[i])));
  const int k = static_cast<int>(
      std::clamp(static_cast<float>(ws.corrected_merge_mean[i]) / 24.0f, 2.0f, 8.0f));
  const int cap = std::min(255, std::max(range * k, static_cast<int>(ws.corrected_merge_mean[i])));
  return {
      static_cast<float>(range),
      static_cast<float>(cap),
      static_cast<float>(std::max(-range, -32)),
      static_cast<float>(std::min(range, 32)),
      levels.background_brighter * std::min(static_cast<int>(ws.flat[i]), 255 - levels.dark_level),
      ws.dark[i]};
}

void Blend(const MergeWorkspace& ws, const HalfGeometry& g, const BlendLevels& levels,
           PercentilePair stretch, MergeGains gains, uint8_t* output) {
  const bool stretching = stretch.lo < stretch.hi;
  for (int r = 0; r < g.h; ++r) {
    for (int col = 0; col < g.w; ++col) {
      const HalfTerms t = TermsAt(ws, levels, g.at(r, col));
      const int ramp = std::max(0, col - kRampStart);
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const size_t p = g.full(2 * r + dy, 2 * col + dx);
          const int lifted = (65025 - (255 - ws.current_corrected[p]) * levels.dark_level) / 255;
          const int merge_value = ws.merge_corrected[p];
          int s = 0;
          if (stretching) {
            const int stretched =
                std::clamp((merge_value - stretch.lo) * 255 / (stretch.hi - stretch.lo), 0, 255);
            s = std::clamp(stretched - merge_value, -128, 128);
          }
          const float detail = static_cast<float>(merge_value - t.dark) * t.cap / t.range -
                               static_cast<float>(merge_value);
          int d = static_cast<int>(std::clamp(detail, t.limit_low, t.limit_high));
          if (g.w > kRampStart) d += ((ramp * d * 64) / 256) / (g.w - kRampStart);
          const float mixed =
              (static_cast<float>(d) * levels.detail_gain + static_cast<float>(merge_value) +
               static_cast<float>(s) * gains.stretch) *
                  static_cast<float>(255 - t.wt) +
              static_cast<float>(lifted * t.wt);
          output[p] = TruncClamp(mixed / 256.0f);
        }
      }
    }
  }
}

// In place and in raster order: neighbours above and to the left are already sharpened.
void Sharpen(const MergeWorkspace& ws, const HalfGeometry& g, float sharpen_gain, uint8_t* output) {
  const int stride = g.stride;
  for (int y = 1; y < 2 * g.h - 1; ++y) {
    for (int x = 1; x < 2 * g.w - 1; ++x) {
      uint8_t* p = output + g.full(y, x);
      const int v = *p;
      const int n = p[-stride - 1] + p[-stride] + p[-stride + 1] + p[-1] + p[1] + p[stride - 1] +
                    p[stride] + p[stride + 1];
      const float gain = static_cast<float>(255 - ws.flat[g.at(y / 2, x / 2)]) * sharpen_gain;
      *p = TruncClamp(static_cast<float>(v) + gain * static_cast<float>(8 * v - n) / 256.0f);
    }
  }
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
  // The core's correlation counts a centre without samples as matching; two frames without a
  // centre are no evidence of a finger lying still.
  const int64_t centre = static_cast<int64_t>(width / 2) * (height / 2);
  if (centre < 2) return false;
  return sensor::imaging::IsFrameStable(previous, current, kMatchPercent, width, height) == 1;
}

void MergeExposures(const uint8_t* background, const uint8_t* current, const uint8_t* merge_frame,
                    uint8_t* output, int height, int width, MergeGains gains, bool finger_on) {
  MergeWorkspace workspace;
  MergeExposures(background, current, merge_frame, output, height, width, gains, finger_on,
                 workspace);
}

void MergeExposures(const uint8_t* background, const uint8_t* current, const uint8_t* merge_frame,
                    uint8_t* output, int height, int width, MergeGains gains, bool finger_on,
                    MergeWorkspace& ws) {
  if (background == nullptr || current == nullptr || merge_frame == nullptr || output == nullptr ||
      width <= 0 || height <= 0)
    return;
  const HalfGeometry g{width / 2, height / 2, width};
  constexpr int kWindow = 2 * kMergeWindowRadius + 1;
  if (g.w < kWindow || g.h < kWindow) {
    if (output != current) std::memmove(output, current, static_cast<size_t>(width) * height);
    return;
  }
  HalfCopy(background, g, ws.bg_half);
  HalfCopy(current, g, ws.cur_half);
  Box9Filled(ws.bg_half, g, 255, ws.bg_mean, ws.table);
  Box9Filled(ws.cur_half, g, 255, ws.cur_mean, ws.table);
  TextureVotes(ws, g);
  TextureWeight(ws, g);
  SubtractBackground(background, current, merge_frame, finger_on, ws, g);

  HalfCopy(ws.current_corrected.data(), g, ws.current_half_corrected);
  HalfCopy(ws.merge_corrected.data(), g, ws.merge_half_corrected);
  const size_t table_size = static_cast<size_t>(g.w + 1) * (g.h + 1);
  ws.bg_table.resize(table_size);
  ws.cur_table.resize(table_size);
  sensor::imaging::BuildIntegralTable(ws.bg_half.data(), ws.bg_table.data(), g.h, g.w);
  sensor::imaging::BuildIntegralTable(ws.current_half_corrected.data(), ws.cur_table.data(), g.h,
                                      g.w);
  Box9Filled(ws.current_half_corrected, g, 0, ws.corrected_current_mean, ws.table);
  Box9Filled(ws.merge_half_corrected, g, 0, ws.corrected_merge_mean, ws.table);
  ReplicateBorder(ws.corrected_current_mean.data(), g.w, g.h);
  ReplicateBorder(ws.corrected_merge_mean.data(), g.w, g.h);
  const PercentilePair levels1 = PercentilePairOf(ws.corrected_current_mean.data(), g.w, g.h);

  LocalExtremes(ws, g);
  Box9Filled(ws.lmin, g, 0, ws.dark, ws.table);
  Box9Filled(ws.lmax, g, 255, ws.bright, ws.table);
  const PercentilePair levels2 = PercentilePairOf(ws.dark.data(), g.w, g.h);

  StretchAndLift(ws, g, levels1);
  const BlendLevels blend = MeasureBlend(ws, g, gains.detail);
  Blend(ws, g, blend, levels2, gains, output);
  Sharpen(ws, g, gains.sharpen, output);
  FillOddEdges(output, width, height);
}

}  // namespace diag
