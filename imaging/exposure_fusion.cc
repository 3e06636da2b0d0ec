#include "imaging/exposure_fusion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "imaging/integral_table.h"
#include "imaging/internal/fusion_stages.h"
#include "imaging/internal/pixel_math.h"
#include "imaging/replicate_edges.h"

namespace sensor::imaging {
namespace internal {
LevelPair PlaneLevels(const uint8_t* plane, int half_width, int half_height, int percent) {
  int histogram[256] = {};
  int n = 0;
  for (int y = kWindowRadius; y < half_height - kWindowRadius; ++y) {
    for (int x = kWindowRadius; x < half_width - kWindowRadius; ++x) {
      ++histogram[plane[static_cast<size_t>(y) * half_width + x]];
      ++n;
    }
  }
  if (n == 0) return {255, 0};
  const int k = (percent * n + 50) / 100;
  int lo = 0, hi = 255;
  for (int v = 0, count = 0; v < 256; ++v) {
    count += histogram[v];
    if (count > k) {
      lo = std::max(v - 1, 0);
      break;
    }
  }
  for (int v = 255, count = 0; v >= 0; --v) {
    count += histogram[v];
    if (count > k) {
      hi = std::min(v + 1, 255);
      break;
    }
  }
  return {lo, hi};
}

int64_t Mean9(const uint8_t* plane, uint8_t* target, int32_t* table, int half_width,
              int half_height) {
  if (half_width <= 0 || half_height <= 0) return 0;
  BuildIntegralTable(plane, table, half_height, half_width);
  for (int y = kWindowRadius; y < half_height - kWindowRadius; ++y) {
    uint8_t* out = target + static_cast<size_t>(y) * half_width;
    for (int x = kWindowRadius; x < half_width - kWindowRadius; ++x) {
      out[x] =
          static_cast<uint8_t>(WindowSum(table, half_width, y - kWindowRadius, x - kWindowRadius,
                                         y + kWindowRadius, x + kWindowRadius) /
                               81);
    }
  }
  return static_cast<uint32_t>(
      table[static_cast<size_t>(half_height) * (half_width + 1) + half_width]);
}

}  // namespace internal

using internal::kWindowRadius;

// Column-wise running minimum and maximum; the buffers never overlap, which lets the compiler
// process many columns per instruction.
void AccumulateColumnExtremes(const uint8_t* __restrict row, uint8_t* __restrict column_min,
                              uint8_t* __restrict column_max, int width) {
  for (int x = 0; x < width; ++x) {
    column_min[x] = std::min(column_min[x], row[x]);
    column_max[x] = std::max(column_max[x], row[x]);
  }
}

// span_min[x] := minimum of column_min[x .. x + 8] (likewise the maximum) for x = 0 .. width - 9,
// through spans of 2, 4 and 8 columns: four comparisons per column instead of eight. The span
// buffers are used as scratch for the shorter spans.
void NineColumnExtremes(const uint8_t* __restrict column_min, const uint8_t* __restrict column_max,
                        uint8_t* __restrict span_min, uint8_t* __restrict span_max, int width) {
  const int n = width - 8;
  if (n <= 0) return;
  // Spans of 2 (width - 1 of them), 4 and 8, each in place over the previous.
  for (int x = 0; x < width - 1; ++x) {
    span_min[x] = std::min(column_min[x], column_min[x + 1]);
    span_max[x] = std::max(column_max[x], column_max[x + 1]);
  }
  for (int x = 0; x < width - 3; ++x) {
    span_min[x] = std::min(span_min[x], span_min[x + 2]);
    span_max[x] = std::max(span_max[x], span_max[x + 2]);
  }
  for (int x = 0; x < n; ++x) {
    span_min[x] = std::min(std::min(span_min[x], span_min[x + 4]), column_min[x + 8]);
    span_max[x] = std::max(std::max(span_max[x], span_max[x + 4]), column_max[x + 8]);
  }
}

// One fusion over one workspace; each method is one stage of the family's algorithm.
class FusionRun {
 public:
  FusionRun(const FusionVariant& variant, const FusionFrames& frames,
            const FusionSettings& settings, FusionWorkspace& workspace)
      : variant_(variant),
        frames_(frames),
        settings_(settings),
        ws_(workspace),
        levels_(workspace.levels_),
        w_(frames.width),
        h_(frames.height),
        w2_(frames.width / 2),
        h2_(frames.height / 2) {}

  void Run() {
    levels_ = FusionLevels{};
    // Without a half-resolution pixel no output pixel is in the grid: nothing to write.
    if (w2_ == 0 || h2_ == 0) return;
    TakeHalf(frames_.background, Plane(FusionPlane::kBackgroundHalf));
    TakeHalf(frames_.frame_a, Plane(FusionPlane::kFrameAHalf));
    LocalMeans();
    ConsistencyMap();
    StructureMap();
    CorrectFrames();
    CorrectedMeans();
    const internal::LevelPair a_levels =
        internal::PlaneLevels(Plane(FusionPlane::kCorrectedAMean), w2_, h2_, 3);
    levels_.corrected_lo = a_levels.lo;
    levels_.corrected_hi = a_levels.hi;
    LocalRange();
    const internal::LevelPair range_levels = internal::PlaneLevels(
        Plane(FusionPlane::kLocalMinimumMean), w2_, h2_, variant_.range_level_percent);
    levels_.range_lo = range_levels.lo;
    levels_.range_hi = range_levels.hi;
    StretchCorrectedMean();
    BlendResidue();
    levels_.bright = BrightLevel();
    levels_.dark_level = DarkLevel();
    levels_.brightness_flag =
        !variant_.brightness_flag || levels_.background_sum >= levels_.corrected_sum;
    quarter_weight_ =
        variant_.quarter_weight_when_darker && levels_.background_sum < levels_.corrected_sum;
    Compose();
    if (settings_.k_sharpen != 0.0f) Sharpen();
  }

 private:
  uint8_t* Plane(FusionPlane plane) { return ws_.MutablePlane(plane); }
  size_t HalfSize() const { return static_cast<size_t>(w2_) * h2_; }
  size_t HalfIndex(int y, int x) const { return static_cast<size_t>(y) * w2_ + x; }
  size_t FullIndex(int y, int x) const { return static_cast<size_t>(y) * w_ + x; }
  void Fill(FusionPlane plane, uint8_t value) { std::memset(Plane(plane), value, HalfSize()); }
  int64_t Mean9(FusionPlane from, FusionPlane to) {
    return internal::Mean9(Plane(from), Plane(to), ws_.table_.data(), w2_, h2_);
  }
  void Replicate(FusionPlane plane) {
    ReplicateEdges(Plane(plane), w2_, h2_, kWindowRadius, kWindowRadius);
  }
  void ReplicateIfVariant(FusionPlane plane) {
    if (variant_.replicate_margins) Replicate(plane);
  }
  const uint8_t* CorrectedB() const {
    return settings_.raw_b ? frames_.frame_b : ws_.corrected_b_.data();
  }

  // Half resolution: pixel (2y, 2x) of a full-resolution image.
  void TakeHalf(const uint8_t* full, uint8_t* half) {
    for (int y = 0; y < h2_; ++y) {
      const uint8_t* row = full + FullIndex(2 * y, 0);
      uint8_t* out = half + HalfIndex(y, 0);
      for (int x = 0; x < w2_; ++x) out[x] = row[2 * x];
    }
  }

  // Local 9 x 9 means of the background and of frame A.
  void LocalMeans() {
    Fill(FusionPlane::kBackgroundMean, 255);
    Fill(FusionPlane::kFrameAMean, 255);
    levels_.background_sum = Mean9(FusionPlane::kBackgroundHalf, FusionPlane::kBackgroundMean);
    Mean9(FusionPlane::kFrameAHalf, FusionPlane::kFrameAMean);
    ReplicateIfVariant(FusionPlane::kBackgroundMean);
    ReplicateIfVariant(FusionPlane::kFrameAMean);
  }

  // Consistency votes: where G and A deviate the same way from their local means, a finger left
  // a trace.
  void ConsistencyMap() {
    const uint8_t* background_half = Plane(FusionPlane::kBackgroundHalf);
    const uint8_t* a_half = Plane(FusionPlane::kFrameAHalf);
    const uint8_t* background_mean = Plane(FusionPlane::kBackgroundMean);
    const uint8_t* a_mean = Plane(FusionPlane::kFrameAMean);
    uint8_t* votes = Plane(FusionPlane::kConsistency);
    for (size_t i = 0; i < HalfSize(); ++i) {
      votes[i] = static_cast<uint8_t>(static_cast<int8_t>(internal::ConsistencyVote(
          variant_, background_half[i], background_mean[i], a_half[i], a_mean[i])));
    }
  }

  // Structure map: 4 x the 9 x 9 vote sum (18 x 18 pixels at full resolution), smoothed twice.
  void StructureMap() {
    Fill(FusionPlane::kStructure, 0);
    if (!(h2_ > 16 && w_ > 33)) return;
    const int kStructureMargin = variant_.structure_margin;  // centres margin .. size - 1 - margin
    if (variant_.consistency_margin > 0)
      ReplicateEdges(Plane(FusionPlane::kConsistency), w2_, h2_, variant_.consistency_margin,
                     variant_.consistency_margin);
    BuildIntegralTableSigned(Plane(FusionPlane::kConsistency), ws_.table_.data(), h2_, w2_);
    uint8_t* t = Plane(FusionPlane::kStructure);
    for (int y = kStructureMargin; y < h2_ - kStructureMargin; ++y) {
      for (int x = kStructureMargin; x < w2_ - kStructureMargin; ++x) {
        const int sum = WindowSum(ws_.table_.data(), w2_, y - kWindowRadius, x - kWindowRadius,
                                  y + kWindowRadius, x + kWindowRadius);
        t[HalfIndex(y, x)] = internal::ClampToByte(4 * sum);
      }
    }
    ReplicateIfVariant(FusionPlane::kStructure);
    for (int pass = 0; pass < 2; ++pass) {
      Mean9(FusionPlane::kStructure, FusionPlane::kStructure);
      ReplicateIfVariant(FusionPlane::kStructure);
    }
  }

  // Corrected frames: frame minus background, lifted to white, with the local level difference
  // between background and A (limited to 16) put back.
  void CorrectFrames() {
    const uint8_t* background_mean = Plane(FusionPlane::kBackgroundMean);
    const uint8_t* a_mean = Plane(FusionPlane::kFrameAMean);
    const bool correct_b = !settings_.raw_b;
    for (int y = 0; y < 2 * h2_; ++y) {
      const size_t row = FullIndex(y, 0);
      const uint8_t* g = frames_.background + row;
      const uint8_t* a = frames_.frame_a + row;
      const uint8_t* b = frames_.frame_b + row;
      uint8_t* af = ws_.corrected_a_.data() + row;
      uint8_t* bf = ws_.corrected_b_.data() + row;
      const size_t q_row = HalfIndex(y / 2, 0);
      for (int x = 0; x < 2 * w2_; ++x) {
        const size_t q = q_row + x / 2;
        const int lift = std::clamp(background_mean[q] - a_mean[q], -16, 16) + 255 - g[x];
        af[x] = internal::ClampToByte(a[x] + lift);
        if (correct_b) bf[x] = internal::ClampToByte(b[x] + lift);
      }
    }
  }

  // Local 9 x 9 means of the corrected frames, at half resolution.
  void CorrectedMeans() {
    TakeHalf(ws_.corrected_a_.data(), Plane(FusionPlane::kCorrectedAHalf));
    TakeHalf(CorrectedB(), Plane(FusionPlane::kCorrectedBHalf));
    Fill(FusionPlane::kCorrectedAMean, 255);
    Fill(FusionPlane::kCorrectedBMean, 255);
    levels_.corrected_sum = Mean9(FusionPlane::kCorrectedAHalf, FusionPlane::kCorrectedAMean);
    Mean9(FusionPlane::kCorrectedBHalf, FusionPlane::kCorrectedBMean);
    Replicate(FusionPlane::kCorrectedAMean);
    Replicate(FusionPlane::kCorrectedBMean);
  }

  // Local range: 9 x 9 minimum and maximum of the corrected B at half resolution (column
  // extremes over 9 rows, then a 9-column window), and their local means.
  void LocalRange() {
    const uint8_t* b_half = Plane(FusionPlane::kCorrectedBHalf);
    uint8_t* mn = Plane(FusionPlane::kLocalMinimum);
    uint8_t* mx = Plane(FusionPlane::kLocalMaximum);
    std::memset(mn, 0, HalfSize());
    std::memset(mx, 255, HalfSize());
    uint8_t* column_min = ws_.column_minimum_.data();
    uint8_t* column_max = ws_.column_maximum_.data();
    uint8_t* span_min = ws_.span_minimum_.data();
    uint8_t* span_max = ws_.span_maximum_.data();
    for (int y = kWindowRadius; y < h2_ - kWindowRadius; ++y) {
      std::memset(column_min, 255, w2_);
      std::memset(column_max, 0, w2_);
      for (int r = y - kWindowRadius; r <= y + kWindowRadius; ++r)
        AccumulateColumnExtremes(b_half + HalfIndex(r, 0), column_min, column_max, w2_);
      // 9-column extremes by doubling spans: 2, 4, 8, then the ninth column.
      uint8_t* min_row = mn + HalfIndex(y, 0);
      uint8_t* max_row = mx + HalfIndex(y, 0);
      NineColumnExtremes(column_min, column_max, span_min, span_max, w2_);
      for (int x = kWindowRadius; x < w2_ - kWindowRadius; ++x) {
        min_row[x] = span_min[x - kWindowRadius];
        max_row[x] = span_max[x - kWindowRadius];
      }
    }
    Replicate(FusionPlane::kLocalMinimum);
    Replicate(FusionPlane::kLocalMaximum);
    Fill(FusionPlane::kLocalMinimumMean, 0);
    Fill(FusionPlane::kLocalMaximumMean, 255);
    Mean9(FusionPlane::kLocalMinimum, FusionPlane::kLocalMinimumMean);
    Mean9(FusionPlane::kLocalMaximum, FusionPlane::kLocalMaximumMean);
    ReplicateIfVariant(FusionPlane::kLocalMinimumMean);
    ReplicateIfVariant(FusionPlane::kLocalMaximumMean);
  }

  // Level stretch of the corrected A mean between its levels.
  void StretchCorrectedMean() {
    const int lo = levels_.corrected_lo, hi = levels_.corrected_hi;
    if (lo >= hi) return;
    // One division per level instead of one per pixel.
    uint8_t stretched[256];
    for (int v = 0; v < 256; ++v) stretched[v] = internal::ClampToByte((v - lo) * 255 / (hi - lo));
    uint8_t* a_mean = Plane(FusionPlane::kCorrectedAMean);
    if (variant_.row_stretch) {
      StretchCorrectedMeanByRow(a_mean, lo, hi);
      return;
    }
    for (size_t i = 0; i < HalfSize(); ++i) a_mean[i] = stretched[a_mean[i]];
  }

  // Level stretch of the row-wise member: the full stretch down to the middle row, then a gain that
  // falls with the row, and a lift that grows below row 84.
  void StretchCorrectedMeanByRow(uint8_t* a_mean, int lo, int hi) {
    for (int y = 0; y < h2_; ++y) {
      const int64_t g = y <= h2_ / 2 ? 256 : std::min<int64_t>(256, (h2_ - 2) * 128 / (y + 1));
      const int64_t t = std::max(0, y - 84);
      uint8_t* row = a_mean + HalfIndex(y, 0);
      for (int x = 0; x < w2_; ++x) {
        const int64_t stretched = ((row[x] - lo) * g * 255) / ((hi - lo) * 256);
        row[x] = static_cast<uint8_t>(std::clamp<int64_t>((t + 76) * stretched / 76, 0, 255));
      }
    }
  }

  // Residue blend: where the structure map is strong, the corrected A fades to white.
  void BlendResidue() {
    const uint8_t* t = Plane(FusionPlane::kStructure);
    for (int y = 0; y < h2_; ++y) {
      for (int x = 0; x < w2_; ++x) {
        const int u = internal::TruncClampToByte(2.5f * static_cast<float>(t[HalfIndex(y, x)]));
        for (int p : FourPixels(y, x)) {
          uint8_t& af = ws_.corrected_a_[p];
          af = static_cast<uint8_t>((255 * u + af * (255 - u)) / 256);
        }
      }
    }
  }

  // Bright level: mean of the corrected B mean where the stretched corrected A mean is bright.
  // Without such pixels there is no sample, and 255 (white) bounds nothing, where a NaN mean
  // would poison every range below.
  float BrightLevel() {
    const uint8_t* a_mean = Plane(FusionPlane::kCorrectedAMean);
    const uint8_t* b_mean = Plane(FusionPlane::kCorrectedBMean);
    int64_t sum = 0, count = 0;
    for (size_t i = 0; i < HalfSize(); ++i) {
      if (a_mean[i] > 230) {
        sum += b_mean[i];
        ++count;
      }
    }
    bright_found_ = count != 0;
    return count ? static_cast<float>(sum) / static_cast<float>(count) : 255.0f;
  }

  // Dark level, from the mean level of the dark, structure-free parts of the corrected A mean.
  int DarkLevel() {
    const uint8_t* a_mean = Plane(FusionPlane::kCorrectedAMean);
    const uint8_t* structure = Plane(FusionPlane::kStructure);
    int64_t sum = 0, count = 0;
    for (size_t i = 0; i < HalfSize(); ++i) {
      const int d = std::clamp(std::max(255 - (255 - a_mean[i]) * 6, 2 * structure[i]), 0, 255);
      if (d < 64) {
        sum += a_mean[i];
        ++count;
      }
    }
    const int v = count ? static_cast<int>(sum / count) : 255;
    return std::clamp(variant_.dark_level_factor * v - variant_.dark_level_offset, 0, 255);
  }

  struct Quad {
    size_t p[4];
    const size_t* begin() const { return p; }
    const size_t* end() const { return p + 4; }
  };
  Quad FourPixels(int y, int x) const {
    const size_t top = FullIndex(2 * y, 2 * x);
    return {{top, top + 1, top + w_, top + w_ + 1}};
  }

  // Ramp of the detail term for every half-resolution column and truncated detail value (|d| <=
  // 32): trunc(d) x r x ramp_gain / 256 / (half width - ramp_start / 2), r = max(x - ramp_start /
  // 2, 0), in integer arithmetic from left to right. With the ramp starting at the right edge the
  // divisor is 0 and the ramp is left out.
  const int64_t* RampTerms() {
    int64_t* terms = ws_.ramp_terms_.data();
    const int origin = settings_.ramp_start / 2;
    const int64_t divisor = static_cast<int64_t>(w2_) - origin;
    const int64_t gain = settings_.ramp_gain;
    for (int x = 0; x < w2_; ++x) {
      const int64_t ramp = std::max(x - origin, 0);
      int64_t* column = terms + static_cast<size_t>(x) * FusionWorkspace::kRampDetailValues;
      for (int d = -FusionWorkspace::kRampDetailLimit; d <= FusionWorkspace::kRampDetailLimit; ++d)
        column[d + FusionWorkspace::kRampDetailLimit] =
            divisor != 0 ? d * ramp * gain / 256 / divisor : 0;
    }
    return terms;
  }

  // Composition of the output, pixel block by pixel block in raster order. The per-value terms
  // (the dark-level lift of the corrected A, the level stretch of the corrected B) are tabulated
  // once per call.
  void Compose() {
    const uint8_t* minimum_mean = Plane(FusionPlane::kLocalMinimumMean);
    const uint8_t* maximum_mean = Plane(FusionPlane::kLocalMaximumMean);
    const uint8_t* a_mean = Plane(FusionPlane::kCorrectedAMean);
    const uint8_t* b_mean = Plane(FusionPlane::kCorrectedBMean);
    const uint8_t* structure = Plane(FusionPlane::kStructure);
    uint8_t* weights = Plane(FusionPlane::kBlendWeight);
    uint8_t* af_plane = ws_.corrected_a_.data();
    uint8_t* out = frames_.out;
    const uint8_t* bf = CorrectedB();
    const int dark_level = levels_.dark_level;
    const int lo = levels_.range_lo, hi = levels_.range_hi;
    int lifted[256], stretch[256];
    for (int v = 0; v < 256; ++v) {
      lifted[v] = (dark_level * (v - 255) + 65025) / 255;
      stretch[v] =
          lo < hi && hi - lo >= variant_.stretch_min_span
              ? std::clamp(internal::ClampToByte((v - lo) * 255 / (hi - lo)) - v, -128, 128)
              : 0;
    }
    const float k_detail = settings_.k_detail * static_cast<float>(255 - dark_level) / 256.0f;
    const float k_stretch = settings_.k_stretch;
    const float offset = static_cast<float>(settings_.offset);
    const float bright = levels_.bright;
    const int flag = levels_.brightness_flag;
    const int64_t* ramp_terms = RampTerms();
    const bool unit_range = variant_.unit_range_without_bright && !bright_found_;
    for (int y = 0; y < h2_; ++y) {
      for (int x = 0; x < w2_; ++x) {
        const size_t q = HalfIndex(y, x);
        const int range =
            unit_range
                ? 1
                : std::max(1,
                           static_cast<int>(std::min(bright, static_cast<float>(maximum_mean[q])) -
                                            static_cast<float>(minimum_mean[q])));
        float g = std::clamp(static_cast<float>(b_mean[q]) / 24.0f, 2.0f, 8.0f);
        if (variant_.integer_gain) g = std::trunc(g);
        const int gain = std::min(
            std::max(static_cast<int>(g * static_cast<float>(range)), static_cast<int>(b_mean[q])),
            255);
        const int w =
            variant_.row_weight
                ? internal::RowBlendWeight(variant_, a_mean[q], structure[q], minimum_mean[q],
                                           dark_level, y, quarter_weight_)
                : internal::BlendWeight(variant_, a_mean[q], structure[q], flag, dark_level, x);
        weights[q] = static_cast<uint8_t>(w);
        const float keep = static_cast<float>(255 - w);
        const float detail_limit = static_cast<float>(std::min(range, 32));
        const float local_minimum = static_cast<float>(minimum_mean[q]);
        const float gain_f = static_cast<float>(gain), range_f = static_cast<float>(range);
        const int64_t* ramp_of_detail =
            ramp_terms + static_cast<size_t>(x) * FusionWorkspace::kRampDetailValues +
            FusionWorkspace::kRampDetailLimit;
        for (size_t p : FourPixels(y, x)) {
          const int af = lifted[af_plane[p]];
          af_plane[p] = static_cast<uint8_t>(af);
          const int b = bf[p];
          const float b_f = static_cast<float>(b);
          const float d = std::clamp((b_f - local_minimum) * gain_f / range_f - b_f, -detail_limit,
                                     detail_limit);
          const int detail = static_cast<int>(d);
          const int64_t dt = detail + ramp_of_detail[detail];
          const float blended = ((static_cast<float>(dt) * k_detail + b_f +
                                  static_cast<float>(stretch[b]) * k_stretch) *
                                     keep +
                                 static_cast<float>(w * af)) /
                                    256.0f +
                                offset;
          out[p] = internal::TruncClampToByte(blended);
        }
      }
    }
  }

  // Sharpening: 3 x 3 in place, raster order, so the pixels above and to the left are already
  // sharpened; weaker where the sharpening darkness is high.
  //
  // Each pixel waits for its left neighbour's new value, a long chain of conversions. Two rows run
  // interleaved, the lower one two columns behind: pixel (y + 1, x - 2) needs the new values of
  // (y, x - 3 .. x - 1), all done, while (y, x) still sees the old values of row y + 1 from
  // column x - 1 on, exactly as in a plain raster pass. The two chains then overlap.
  void Sharpen() {
    for (int y = 1; y <= h_ - 2; y += 2) {
      const bool pair = y + 1 <= h_ - 2;
      SharpenRow upper = RowState(y);
      SharpenRow lower = pair ? RowState(y + 1) : SharpenRow{};
      for (int x = 1; x <= w_ - 2; ++x) {
        upper.Step(x);
        if (pair && x >= 3) lower.Step(x - 2);
      }
      if (pair)
        for (int x = std::max(1, w_ - 3); x <= w_ - 2; ++x) lower.Step(x);
    }
  }

  // One row of the sharpening: its neighbours, its gains and the running left column sum.
  struct SharpenRow {
    const uint8_t* above;
    uint8_t* row;
    const uint8_t* below;
    const float* gain;
    int left;

    void Step(int x) {
      const int centre = row[x];
      const int window =
          left + above[x] + centre + below[x] + above[x + 1] + row[x + 1] + below[x + 1];
      const int laplace = 9 * centre - window;
      const uint8_t sharpened = internal::TruncClampToByte(gain[x] * static_cast<float>(laplace) +
                                                           static_cast<float>(centre));
      row[x] = sharpened;
      left = above[x] + sharpened + below[x];
    }
  };

  SharpenRow RowState(int y) {
    SharpenRow state{frames_.out + FullIndex(y - 1, 0), frames_.out + FullIndex(y, 0),
                     frames_.out + FullIndex(y + 1, 0), SharpenGains(y / 2), 0};
    state.left = state.above[0] + state.row[0] + state.below[0];
    return state;
  }

  // (255 - trunc(darkness)) x k_sharpen / 256 for every column of the rows of half-resolution row
  // `half_row` (scaling by 1/256 is exact, so folding it in changes no result). Two slots by
  // parity: the rows in flight always belong to one or two consecutive half-resolution rows.
  const float* SharpenGains(int half_row) {
    float* gains = ws_.sharpen_gain_.data() + static_cast<size_t>(half_row % 2) * w_;
    if (sharpen_gain_rows_[half_row % 2] == half_row) return gains;
    sharpen_gain_rows_[half_row % 2] = half_row;
    const uint8_t* a_mean = Plane(FusionPlane::kCorrectedAMean);
    const uint8_t* structure = Plane(FusionPlane::kStructure);
    for (int x = 1; x <= w_ - 2; ++x) {
      const size_t q = HalfIndex(half_row, x / 2);
      const int d =
          static_cast<int>(internal::SharpenDarkness(variant_, a_mean[q], structure[q], x));
      gains[x] = static_cast<float>(255 - d) * settings_.k_sharpen / 256.0f;
    }
    return gains;
  }

  const FusionVariant& variant_;
  const FusionFrames& frames_;
  const FusionSettings& settings_;
  FusionWorkspace& ws_;
  FusionLevels& levels_;
  const int w_, h_, w2_, h2_;
  int sharpen_gain_rows_[2] = {-1, -1};  // half-resolution row held by each gain slot
  bool bright_found_ = true;             // some corrected A mean pixel was bright enough to sample
  // The blend weight is quartered (members without the brightness flag) when the background is
  // darker than the corrected frame.
  bool quarter_weight_ = false;
};

bool RunFusion(const FusionVariant& variant, const FusionFrames& frames,
               const FusionSettings& settings, FusionWorkspace& workspace) {
  if (frames.width < 0 || frames.height < 0) return false;
  if (!workspace.Prepare(frames.width, frames.height)) return false;
  FusionRun(variant, frames, settings, workspace).Run();
  return true;
}

}  // namespace sensor::imaging
