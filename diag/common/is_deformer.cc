#include "diag/common/is_deformer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "diag/common/deformer_grid.h"
#include "imaging/bicubic_resize.h"

namespace diag {
namespace {

// The built-in grid's size and the span of output coordinates its cells cover.
constexpr int kBuiltinGridSize = 81;
constexpr double kBuiltinGridSpan = kBuiltinGridSize - 3;
// BuildFromGrid's maps point this far into the frame.
constexpr float kGridMapOffset = 6.0f;
// Value of output pixels whose source lies outside the input.
constexpr unsigned char kOutsideValue = 255;

// Uniform cubic B-spline weights at t = k / 10000, k = 0..10000, unrounded.
// The compensation function keeps a table of its own whose weights are
// rounded; the two must not be mixed, or the maps move.
constexpr int kWeightSteps = 10001;
using WeightRow = std::array<double, 4>;

const std::vector<WeightRow>& BSplineTable() {
  static const std::vector<WeightRow> table = [] {
    std::vector<WeightRow> rows(kWeightSteps);
    for (int k = 0; k < kWeightSteps; ++k) {
      const double t = k / 10000.0;
      const double t2 = t * t;
      const double t3 = t2 * t;
      rows[static_cast<size_t>(k)] = {(1.0 - t) * (1.0 - t) * (1.0 - t) / 6.0,
                                      (3.0 * t3 - 6.0 * t2 + 4.0) / 6.0,
                                      (-3.0 * t3 + 3.0 * t2 + 3.0 * t + 1.0) / 6.0, t3 / 6.0};
    }
    return rows;
  }();
  return table;
}

// The 4 x 4 cell of one output row or column: first grid index and weights.
struct CellTap {
  int first;
  const WeightRow* weights;
};

// Cell of grid position `position` in a grid of `size` nodes. A position
// outside the grid (an offset source rectangle reaches past it) uses the
// nearest whole cell with the fraction held inside [0, 1), so the lookup
// never leaves the grid or the table.
CellTap TapFor(double position, int size, const std::vector<WeightRow>& table) {
  const int last_first = size - 4;
  int first = 0;
  double fraction = 0.0;
  if (position >= 0.0) {  // false for NaN as well
    const double whole = std::trunc(position);
    first = whole > last_first ? last_first : static_cast<int>(whole);
    fraction = std::min(position - first, 1.0);
  }
  // The table is indexed by truncation(f x 10001), in single precision.
  const float scaled = static_cast<float>(fraction) * static_cast<float>(kWeightSteps);
  const int index = std::clamp(static_cast<int>(std::min(scaled, 10000.0f)), 0, kWeightSteps - 1);
  return {first, &table[static_cast<size_t>(index)]};
}

bool ValidRect(const _tag_is_rect& rect) { return rect.right > 0.0 && rect.bottom > 0.0; }

// Truncation toward zero, limited to 0..255.
unsigned char TruncToByte(float value) {
  if (!(value > 0.0f)) return 0;
  return value >= 255.0f ? 255 : static_cast<unsigned char>(value);
}

// Bilinear sampling of one input, with the bounds hoisted out of the pixel
// loop. A sample whose 2 x 2 cell leaves the input is 255; comparing before
// truncating keeps NaN and huge values away from the integer conversion.
class BilinearSampler {
 public:
  explicit BilinearSampler(const CISImage& input)
      : pixels_(input.Data()),
        stride_(static_cast<ptrdiff_t>(input.Width())),
        last_x_(static_cast<float>(input.Width() - 1)),
        last_y_(static_cast<float>(input.Height() - 1)) {}

  unsigned char operator()(float x, float y) const {
    // x < width - 1 keeps truncation(x) <= width - 2, so the cell fits.
    if (!(x > -1.0f && x < last_x_ && y > -1.0f && y < last_y_)) return kOutsideValue;
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const float fx = x - static_cast<float>(ix);
    const float fy = y - static_cast<float>(iy);
    const unsigned char* top = pixels_ + iy * stride_ + ix;
    const unsigned char* bottom = top + stride_;
    return TruncToByte((1.0f - fy) * (1.0f - fx) * top[0] + (1.0f - fy) * fx * top[1] +
                       fy * (1.0f - fx) * bottom[0] + fy * fx * bottom[1]);
  }

 private:
  const unsigned char* pixels_;
  ptrdiff_t stride_;
  float last_x_;
  float last_y_;
};

// One output sample of the cubic convolution at position s of `count`
// values spaced `stride` apart.
unsigned char CubicSample(const unsigned char* values, int stride, int count, float s) {
  const int k = std::min(static_cast<int>(s), count - 1);
  const float t = s - static_cast<float>(k);
  const auto at = [&](int index) {
    return static_cast<float>(
        values[static_cast<ptrdiff_t>(std::clamp(index, 0, count - 1)) * stride]);
  };
  return TruncToByte(sensor::imaging::CubicInterpolate(at(k - 1), at(k), at(k + 1), at(k + 2), t));
}

}  // namespace

CISDeformer::CISDeformer() = default;

CISDeformer::~CISDeformer() { Release(); }

void CISDeformer::Release() {
  std::vector<float>().swap(grid_x_);
  std::vector<float>().swap(grid_y_);
  grid_width_ = 0;
  grid_height_ = 0;
  maps_.Free();
  work_remap_.Free();
  work_crop_.Free();
}

void CISDeformer::StoreGrid(const float* grid_x, const float* grid_y, int width, int height) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  grid_x_.assign(grid_x, grid_x + count);
  grid_y_.assign(grid_y, grid_y + count);
  grid_width_ = width;
  grid_height_ = height;
}

void CISDeformer::FillMaps(const std::vector<double>& columns, const std::vector<double>& rows,
                           PlaneScale plane_x, PlaneScale plane_y) {
  const auto& table = BSplineTable();
  std::vector<CellTap> column_taps;
  column_taps.reserve(columns.size());
  for (double position : columns) column_taps.push_back(TapFor(position, grid_width_, table));
  const size_t stride = static_cast<size_t>(grid_width_);

  for (int i = 0; i < map_height_; ++i) {
    const CellTap row_tap = TapFor(rows[static_cast<size_t>(i)], grid_height_, table);
    const WeightRow& wy = *row_tap.weights;
    float* out_x = maps_.Row(i, 0);
    float* out_y = maps_.Row(i, 1);
    for (int j = 0; j < map_width_; ++j) {
      const CellTap& column_tap = column_taps[static_cast<size_t>(j)];
      const WeightRow& wx = *column_tap.weights;
      const size_t first =
          static_cast<size_t>(row_tap.first) * stride + static_cast<size_t>(column_tap.first);
      float x = 0.0f;
      float y = 0.0f;
      for (size_t k = 0; k < 4; ++k) {
        const float* node_x = grid_x_.data() + first + k * stride;
        const float* node_y = grid_y_.data() + first + k * stride;
        for (size_t m = 0; m < 4; ++m) {
          const float weight = static_cast<float>(wy[k] * wx[m]);
          x += weight * node_x[m];
          y += weight * node_y[m];
        }
      }
      out_x[j] = static_cast<float>(plane_x.offset + x * plane_x.scale);
      out_y[j] = static_cast<float>(plane_y.offset + y * plane_y.scale);
    }
  }
}

bool CISDeformer::BuildFromGrid(int source_width, int source_height, int map_width, int map_height,
                                const float* grid_x, const float* grid_y, int grid_width,
                                int grid_height) {
  if (source_width < 1 || source_height < 1 || map_width < 1 || map_height < 1 ||
      grid_x == nullptr || grid_y == nullptr) {
    return false;
  }
  // A smaller grid has no whole 4 x 4 cell: the spline would read past it.
  if (grid_width < DeformerGrid::kMinSize || grid_height < DeformerGrid::kMinSize) return false;

  source_width_ = source_width;
  source_height_ = source_height;
  map_width_ = map_width;
  map_height_ = map_height;
  mode_ = kModeRemap;
  StoreGrid(grid_x, grid_y, grid_width, grid_height);
  maps_.Create(map_width, map_height);

  const float step_y = static_cast<float>(grid_height - 3) / static_cast<float>(map_height);
  const float step_x = static_cast<float>(grid_width - 3) / static_cast<float>(map_width);
  std::vector<double> columns(static_cast<size_t>(map_width));
  std::vector<double> rows(static_cast<size_t>(map_height));
  for (int j = 0; j < map_width; ++j)
    columns[static_cast<size_t>(j)] = static_cast<float>(j) * step_x;
  for (int i = 0; i < map_height; ++i)
    rows[static_cast<size_t>(i)] = static_cast<float>(i) * step_y;
  FillMaps(columns, rows, {kGridMapOffset, 1.0}, {kGridMapOffset, 1.0});
  return true;
}

bool CISDeformer::BuildFromBuiltinGrid(const _tag_is_rect& source, const _tag_is_rect& target,
                                       int divisor_x, int divisor_y) {
  if (!ValidRect(source) || !ValidRect(target)) return false;
  // The divisors divide the plane values: zero would fill the maps with
  // infinities.
  if (divisor_x <= 0 || divisor_y <= 0) return false;
  const std::optional<DeformerGrid> grid =
      LoadDeformerGrid(builtin_grid_file_.empty() ? DefaultDeformerGridFile() : builtin_grid_file_);
  if (!grid || grid->width != kBuiltinGridSize || grid->height != kBuiltinGridSize) return false;
  const int map_width = static_cast<int>(target.right);
  const int map_height = static_cast<int>(target.bottom);
  if (map_width < 1 || map_height < 1) return false;

  source_width_ = static_cast<int>(source.right);
  source_height_ = static_cast<int>(source.bottom);
  map_width_ = map_width;
  map_height_ = map_height;
  mode_ = kModeRemap;
  StoreGrid(grid->x.data(), grid->y.data(), grid->width, grid->height);
  divisor_x_ = divisor_x;
  divisor_y_ = divisor_y;
  maps_.Create(map_width, map_height);

  std::vector<double> columns(static_cast<size_t>(map_width));
  std::vector<double> rows(static_cast<size_t>(map_height));
  const double origin_x = target.right / source.right * source.left;
  const double origin_y = target.bottom / source.bottom * source.top;
  for (int j = 0; j < map_width; ++j) {
    columns[static_cast<size_t>(j)] = (origin_x + j) * (kBuiltinGridSpan / target.right);
  }
  for (int i = 0; i < map_height; ++i) {
    rows[static_cast<size_t>(i)] = (origin_y + i) * (kBuiltinGridSpan / target.bottom);
  }
  FillMaps(columns, rows, {target.left - source.left, target.right / divisor_x},
           {target.top - source.top, target.bottom / divisor_y});
  return true;
}

bool CISDeformer::Rescale(float scale_x, const _tag_is_rect& source, const _tag_is_rect& target,
                          float scale_y) {
  if (!ValidRect(source) || !ValidRect(target)) return false;
  if (grid_x_.empty() || grid_width_ <= 0 || grid_height_ <= 0) return false;
  // Only a build from the built-in grid keeps the divisors that place the
  // output in grid units.
  if (divisor_x_ <= 0 || divisor_y_ <= 0) return false;
  const int map_width = static_cast<int>(target.right);
  const int map_height = static_cast<int>(target.bottom);
  if (map_width < 1 || map_height < 1) return false;

  source_width_ = static_cast<int>(source.right);
  source_height_ = static_cast<int>(source.bottom);
  map_width_ = map_width;
  map_height_ = map_height;
  mode_ = kModeRemap;
  maps_.Create(map_width, map_height);

  std::vector<double> columns(static_cast<size_t>(map_width));
  std::vector<double> rows(static_cast<size_t>(map_height));
  const double origin_x = target.right / source.right * source.left;
  const double origin_y = target.bottom / source.bottom * source.top;
  const double per_column = static_cast<double>(grid_width_ - 3) / divisor_x_;
  const double per_row = static_cast<double>(grid_height_ - 3) / divisor_y_;
  for (int j = 0; j < map_width; ++j) columns[static_cast<size_t>(j)] = (origin_x + j) * per_column;
  for (int i = 0; i < map_height; ++i) rows[static_cast<size_t>(i)] = per_row * (origin_y + i);
  FillMaps(columns, rows, {target.left - source.left, scale_x}, {target.top - source.top, scale_y});
  return true;
}

void CISDeformer::Swap(CISDeformer& other) noexcept {
  std::swap(mode_, other.mode_);
  std::swap(source_width_, other.source_width_);
  std::swap(source_height_, other.source_height_);
  std::swap(map_width_, other.map_width_);
  std::swap(map_height_, other.map_height_);
  std::swap(grid_width_, other.grid_width_);
  std::swap(grid_height_, other.grid_height_);
  grid_x_.swap(other.grid_x_);
  grid_y_.swap(other.grid_y_);
  std::swap(divisor_x_, other.divisor_x_);
  std::swap(divisor_y_, other.divisor_y_);
  std::swap(maps_, other.maps_);
  std::swap(work_remap_, other.work_remap_);
  std::swap(work_crop_, other.work_crop_);
  builtin_grid_file_.swap(other.builtin_grid_file_);
}

bool CISDeformer::Apply(const CISImage& input, CISImage& output) {
  if (input.Empty()) return false;
  if (output.Empty()) {
    if (!output.Resizable()) return false;
    output.Create(map_width_, map_height_);
  }
  if (mode_ == kModeCubicResize) return CubicResize(input, output);
  if (mode_ != kModeRemap) return false;
  if (source_width_ >= input.Width() && source_height_ >= input.Height()) {
    return Remap(input, output);
  }
  work_crop_.SetResizable(true);
  // An input larger one way and smaller the other cannot be cropped; the
  // crop of an earlier frame is still held and must not stand in for it.
  if (!work_crop_.CopyRegion(input, (input.Width() - source_width_) / 2,
                             (input.Height() - source_height_) / 2, source_width_,
                             source_height_)) {
    return false;
  }
  return Remap(work_crop_, output);
}

bool CISDeformer::Remap(const CISImage& input, CISImage& output) {
  if (input.Width() != source_width_ || input.Height() != source_height_ ||
      output.Width() != map_width_ || output.Height() != map_height_) {
    return false;
  }
  // The warp goes straight into the output unless the output is the input
  // itself; either way the output ends with the work image's tags.
  work_remap_.Create(map_width_, map_height_);
  CISImage& target = &output == &input ? work_remap_ : output;
  const BilinearSampler sample(input);
  for (int i = 0; i < map_height_; ++i) {
    const float* xs = maps_.Row(i, 0);
    const float* ys = maps_.Row(i, 1);
    unsigned char* out = target.Row(i);
    for (int j = 0; j < map_width_; ++j) out[j] = sample(xs[j], ys[j]);
  }
  if (&target == &output) {
    output.SetTags(work_remap_.TagA(), work_remap_.TagB());
  } else {
    output.CopyFrom(work_remap_);
  }
  return true;
}

bool CISDeformer::CubicResize(const CISImage& input, CISImage& output) {
  const int in_width = input.Width();
  const int in_height = input.Height();
  const int out_width = output.Width();
  const int out_height = output.Height();
  if (in_width < 1 || in_height < 1 || out_width < 1 || out_height < 1) return false;

  // The horizontal result: the output itself when no vertical pass follows.
  const CISImage* rows_source = &input;
  if (in_width != out_width) {
    CISImage& horizontal = in_height == out_height ? output : work_remap_;
    if (&horizontal == &work_remap_) horizontal.Create(out_width, in_height);
    const float step = static_cast<float>(in_width) / static_cast<float>(out_width);
    for (int i = 0; i < in_height; ++i) {
      const unsigned char* in = input.Row(i);
      unsigned char* out = horizontal.Row(i);
      for (int j = 0; j < out_width; ++j) {
        out[j] = CubicSample(in, 1, in_width, static_cast<float>(j) * step);
      }
    }
    rows_source = &horizontal;
  }
  if (in_height != out_height) {
    const float step = static_cast<float>(in_height) / static_cast<float>(out_height);
    const int stride = rows_source->Width();
    for (int i = 0; i < out_height; ++i) {
      const float s = static_cast<float>(i) * step;
      unsigned char* out = output.Row(i);
      for (int j = 0; j < out_width; ++j) {
        out[j] = CubicSample(rows_source->Data() + j, stride, in_height, s);
      }
    }
  }
  return true;
}

}  // namespace diag
