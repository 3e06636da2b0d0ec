#include "imaging/image_processor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <new>
#include <utility>

#include "imaging/internal/pixel_math.h"
#include "imaging/interpolation_tables.h"
#include "imaging/remap_table_cache.h"

namespace sensor::imaging {
namespace {

constexpr int kLanczosTaps = 5;
constexpr int kLanczosHalf = 2;
constexpr int kEnhanceRampStart = 176;
constexpr int kEnhanceRampGain = 64;

int NextEven(int v) { return v + (v & 1); }

// One row of the 5 x 5 sample: LanczosApply5 in its deviation form (the middle value plus the
// weighted deviations of the others, whose middle term is 0, over the weight sum), with the
// division taken as a reciprocal shared by the five rows. That moves a row value by at most a
// unit in the last place; a flat row stays exact. Differences of bytes are exact as integers.
inline double RowSample(const uint8_t* row, const int (&columns)[kLanczosTaps],
                        const Lanczos5Weights& weights, double reciprocal) {
  const int middle = row[columns[kLanczosHalf]];
  const double deviation =
      weights.w[0] * (row[columns[0]] - middle) + weights.w[1] * (row[columns[1]] - middle) +
      weights.w[3] * (row[columns[3]] - middle) + weights.w[4] * (row[columns[4]] - middle);
  return middle + deviation * reciprocal;
}

// The same for a sample whose five columns lie inside the frame, from its first column.
inline double InnerRowSample(const uint8_t* p, const Lanczos5Weights& weights, double reciprocal) {
  const int middle = p[kLanczosHalf];
  const double deviation = weights.w[0] * (p[0] - middle) + weights.w[1] * (p[1] - middle) +
                           weights.w[3] * (p[3] - middle) + weights.w[4] * (p[4] - middle);
  return middle + deviation * reciprocal;
}

}  // namespace

CImageProcessor::CImageProcessor() { ResetProfile(); }

void CImageProcessor::SetCalibrationLevelA(double value) {
  profile_.scale_x = static_cast<float>(value);
}
void CImageProcessor::SetCalibrationLevelB(double value) {
  profile_.scale_y = static_cast<float>(value);
}
void CImageProcessor::SetCalibrationLevels(int32_t a, int32_t b) {
  profile_.scale_x = static_cast<float>(a);
  profile_.scale_y = static_cast<float>(b);
}
void CImageProcessor::SetCalibrationValueC(int32_t value) { profile_.offset_x = value; }
void CImageProcessor::SetCalibrationValueD(int32_t value) { profile_.offset_y = value; }

void CImageProcessor::SetSwitches(bool shading, bool enhance, bool radial_gain, bool sharpen) {
  profile_.shading_on = shading;
  profile_.enhance_on = enhance;
  profile_.radial_gain_on = radial_gain;
  profile_.sharpen_on = sharpen;
}

void CImageProcessor::SetShift(int32_t shift_x, int32_t shift_y) {
  shift_x_ = shift_x;
  shift_y_ = shift_y;
}

bool CImageProcessor::SelectProfile(std::string_view name) {
  const ProcessingProfile* profile = FindBuiltInProfile(name);
  return profile && ApplyProfile(*profile);
}

bool CImageProcessor::ApplyProfile(const ProcessingProfile& profile) {
  // Everything is built aside and swapped in at the end, so a refusal leaves the tables that
  // Remap uses complete and matching the stored profile.
  std::shared_ptr<const RemapTables> tables = RemapTableCache::Process().Find(profile);
  if (tables == nullptr) return false;
  std::vector<float> grid_x, grid_y;
  try {
    const size_t nodes = static_cast<size_t>(profile.grid_columns) * profile.grid_rows;
    grid_x.assign(profile.grid_x, profile.grid_x + nodes);
    grid_y.assign(profile.grid_y, profile.grid_y + nodes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  profile_ = profile;
  grid_x_ = std::move(grid_x);
  grid_y_ = std::move(grid_y);
  profile_.grid_x = grid_x_.data();
  profile_.grid_y = grid_y_.data();
  tables_ = std::move(tables);
  return true;
}

bool CImageProcessor::ResetProfile() { return SelectProfile(kTreffliteProfileName); }

bool CImageProcessor::RebuildRemapTables() { return ApplyProfile(profile_); }

void CImageProcessor::GetOutputSize(int* width, int* height) const {
  const RemapTables& t = tables();
  const bool built = t.width > 0 && t.height > 0;
  *width = built ? t.width : kDefaultOutputWidth;
  *height = built ? t.height : kDefaultOutputHeight;
}

namespace {

// 5 x 5 Lanczos-3 sample at (fx, fy), ix = trunc(fx) and iy = trunc(fy), of a frame given by its
// rows in table order, rows and columns clamped to the frame.
template <typename RowAt>
uint8_t SampleClamped(const std::array<double, kLanczosEntries>& window, const RowAt& row_at,
                      int width, int height, float fx, float fy, int ix, int iy) {
  // One set of horizontal weights serves all five rows.
  const Lanczos5Weights across = LanczosWeights5(window, fx - static_cast<float>(ix));
  const Lanczos5Weights down = LanczosWeights5(window, fy - static_cast<float>(iy));
  int columns[kLanczosTaps];
  for (int m = 0; m < kLanczosTaps; ++m)
    columns[m] = std::clamp(ix - kLanczosHalf + m, 0, width - 1);
  double row_values[kLanczosTaps];
  for (int k = 0; k < kLanczosTaps; ++k) {
    const uint8_t* row = row_at(std::clamp(iy - kLanczosHalf + k, 0, height - 1));
    if (across.sum == 0.0) {
      // No weight at all (not reached with this window): the plain weighted sum.
      double values[kLanczosTaps];
      for (int m = 0; m < kLanczosTaps; ++m) values[m] = row[columns[m]];
      row_values[k] = LanczosApply5(values, across);
    } else {
      row_values[k] = RowSample(row, columns, across, 1.0 / across.sum);
    }
  }
  return internal::TruncClampToByte(LanczosApply5(row_values, down));
}

// Weights of a fraction t in [0, 1): 1024 (t + 2) equals 1024 t + 2048 exactly (t comes from a
// float), so the five lookups share one product, and every distance lies inside the window.
Lanczos5Weights InnerWeights(const std::array<double, kLanczosEntries>& window, double t) {
  const double scaled = 1024.0 * t;
  Lanczos5Weights weights{
      {window[static_cast<int>(scaled + 2048.0) + 4096],
       window[static_cast<int>(scaled + 1024.0) + 4096], window[static_cast<int>(scaled) + 4096],
       window[static_cast<int>(scaled - 1024.0) + 4096],
       window[static_cast<int>(scaled - 2048.0) + 4096]},
      0.0};
  for (double w : weights.w) weights.sum += w;
  return weights;
}

// The same sample for a neighbourhood inside the frame: `first_row` is table row iy - 2, and
// `column` is ix - 2.
template <typename RowAt>
uint8_t SampleInner(const std::array<double, kLanczosEntries>& window, const RowAt& row_at,
                    int first_row, int column, double tx, double ty) {
  const Lanczos5Weights across = InnerWeights(window, tx);
  const Lanczos5Weights down = InnerWeights(window, ty);
  const double reciprocal = 1.0 / across.sum;
  double row_values[kLanczosTaps];
  for (int k = 0; k < kLanczosTaps; ++k)
    row_values[k] = InnerRowSample(row_at(first_row + k) + column, across, reciprocal);
  return internal::TruncClampToByte(LanczosApply5(row_values, down));
}

}  // namespace

void CImageProcessor::Remap(const GrayImage& in, GrayImage& out) const {
  const RemapTables& t = tables();
  if (t.width <= 0 || t.height <= 0) return;
  if (out.empty() && !out.Allocate(t.width, t.height)) return;
  if (out.width() != t.width || out.height() != t.height) return;
  // The tables address the frame upside down: their row r is the input's row height - 1 - r.
  // The rows are looked up flipped rather than copied into a flipped list, so that a stream's
  // corrections allocate nothing.
  const uint8_t* const* rows = in.rows();
  const int last = in.height() - 1;
  RemapWith([rows, last](int r) { return rows[last - r]; }, in.width(), in.height(), out.rows(),
            kOffFrameValue);
}

void CImageProcessor::RemapRows(const uint8_t* const* rows, int width, int height,
                                uint8_t* const* out_rows, uint8_t outside_value) const {
  RemapWith([rows](int r) { return rows[r]; }, width, height, out_rows, outside_value);
}

template <typename RowAt>
void CImageProcessor::RemapWith(const RowAt& row_at, int width, int height,
                                uint8_t* const* out_rows, uint8_t outside_value) const {
  const RemapTables& t = tables();
  if (t.width <= 0 || t.height <= 0) return;
  const float shift_x = static_cast<float>(shift_x_), shift_y = static_cast<float>(shift_y_);
  const auto& window = LanczosWindow();
  for (int y = 0; y < t.height; ++y) {
    uint8_t* target = out_rows[y];
    const float* table_x = t.x.data() + static_cast<size_t>(y) * t.width;
    const float* table_y = t.y.data() + static_cast<size_t>(y) * t.width;
    for (int x = 0; x < t.width; ++x) {
      const float fx = table_x[x] + shift_x;
      const float fy = table_y[x] + shift_y;
      // trunc(f) < 0 exactly when f <= -1; comparing the floats also rejects NaN and values
      // beyond int before any conversion.
      if (!(fx > -1.0f && fx < static_cast<float>(width - 1) && fy > -1.0f &&
            fy < static_cast<float>(height - 1))) {
        target[x] = outside_value;
        continue;
      }
      const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
      if (ix >= kLanczosHalf && ix + kLanczosHalf < width && iy >= kLanczosHalf &&
          iy + kLanczosHalf < height) {
        target[x] = SampleInner(window, row_at, iy - kLanczosHalf, ix - kLanczosHalf,
                                fx - static_cast<float>(ix), fy - static_cast<float>(iy));
      } else {
        target[x] = SampleClamped(window, row_at, width, height, fx, fy, ix, iy);
      }
    }
  }
}

void CImageProcessor::Enhance(GrayImage& image) {
  const int width = image.width(), height = image.height();
  if (image.empty()) return;
  const int even_width = NextEven(width), even_height = NextEven(height);
  GrayImage padded, fused;
  if (!padded.CopyFrom(image) || !padded.Resize(even_width, even_height) || !fused.CopyFrom(padded))
    return;
  if (background_.empty()) {
    GrayImage scratch;
    image.EstimateBackground(background_, scratch);
    if (background_.empty()) return;
  }
  // The fusion subtracts the background from the frames; inverted, the bright background
  // becomes dark and the ridges stand out against it.
  if (!background_.Resize(even_width, even_height)) return;
  background_.InvertInto(background_);
  padded.InvertInto(padded);
  background_.FuseExposures(padded, padded, fused, 1.0f, 0.0f, 0.0f, /*raw_b=*/1, /*offset=*/0,
                            kEnhanceRampStart, kEnhanceRampGain);
  fused.InvertInto(fused);
  background_.InvertInto(background_);
  if (!fused.Resize(width, height)) return;
  image = std::move(fused);
}

void CImageProcessor::ApplyRadialGain(GrayImage& image) const {
  const int width = image.width(), height = image.height();
  const int cy = height / 2, cx = width / 2;
  // A single row or column has no centre to measure from.
  if (cy == 0 || cx == 0) return;
  const int a = static_cast<int>(0.55f * static_cast<float>(height));
  const int b = static_cast<int>(0.515f * static_cast<float>(width));
  std::vector<double> column_term(width);
  for (int j = 0; j < width; ++j) {
    const double x = std::fabs(static_cast<double>(j - b) / cx * profile_.radial_factor_x);
    column_term[j] = std::pow(x, 2.5);
  }
  for (int i = 0; i < height; ++i) {
    const double y = static_cast<double>(i - a) / cy * profile_.radial_factor_y;
    const double row_term = y <= 0.0 ? (y - y * y) * (y - y * y) : y * y;
    uint8_t* row = image[i];
    for (int j = 0; j < width; ++j)
      row[j] = internal::TruncClampToByte((column_term[j] + row_term + 1.0) * row[j]);
  }
}

}  // namespace sensor::imaging
