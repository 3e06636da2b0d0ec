#include "sim/fingerprint/ridge_grower.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

namespace sim::fingerprint {
namespace {

// Border of zeros around the working buffers, wide enough for a kernel row
// read from any pixel, so the filter loop needs no bounds checks.
constexpr int kPad = GaborKernelBank::kRadius + 1;
// A clipped square wave returns 4/pi of a sinusoid's amplitude through a
// matched filter; dividing by it brings the final profile back to [-1, 1].
constexpr float kSquareWaveGain = static_cast<float>(4.0 / std::numbers::pi);

// Buffer with a zero border; pixel (x, y) lives at (x + kPad, y + kPad).
struct PaddedField {
  PaddedField(int w, int h)
      : width(w),
        height(h),
        stride(w + 2 * kPad),
        values(static_cast<size_t>(stride) * (h + 2 * kPad), 0.0f) {}
  float* Row(int y) { return &values[static_cast<size_t>(y + kPad) * stride + kPad]; }
  const float* Row(int y) const { return &values[static_cast<size_t>(y + kPad) * stride + kPad]; }

  int width;
  int height;
  int stride;
  std::vector<float> values;
};

// Ridges are grown on a canvas this much larger than the print on every
// side: near the canvas edge the filters see half a neighbourhood and the
// pattern stays faint, and an impression shifted or rotated must still find
// well-formed ridges at the print's border.
constexpr int kCanvasMargin = 3 * GaborKernelBank::kRadius;

// Model position of a canvas pixel centre.
Point ModelPoint(double canvas_x, double canvas_y) {
  return {canvas_x - kCanvasMargin, canvas_y - kCanvasMargin};
}

Grid<uint16_t> KernelIndices(const GaborKernelBank& bank, const OrientationModel& orientation,
                             const RidgePeriodModel& period, int width, int height) {
  Grid<uint16_t> indices(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Point p = ModelPoint(x + 0.5, y + 0.5);
      indices.at(x, y) = bank.IndexFor(orientation.Angle(p), period.Period(p));
    }
  }
  return indices;
}

// Filter response at one pixel; eight running sums let the compiler use
// vector registers without reordering a single float sum.
float FilterAt(const PaddedField& in, const float* taps, int x, int y) {
  float acc[8] = {};
  for (int row = 0; row < GaborKernelBank::kSide; ++row) {
    const float* src = in.Row(y + row - GaborKernelBank::kRadius) + x - GaborKernelBank::kRadius;
    const float* k = taps + row * GaborKernelBank::kRowStride;
    for (int j = 0; j < 8; ++j) acc[j] += k[j] * src[j];
    for (int j = 0; j < 8; ++j) acc[j] += k[j + 8] * src[j + 8];
  }
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

void FilterPass(const GaborKernelBank& bank, const Grid<uint16_t>& indices, const PaddedField& in,
                float gain, float limit, PaddedField& out) {
  for (int y = 0; y < in.height; ++y) {
    float* dst = out.Row(y);
    for (int x = 0; x < in.width; ++x) {
      const float v = gain * FilterAt(in, bank.Taps(indices.at(x, y)), x, y);
      dst[x] = std::clamp(v, -limit, limit);
    }
  }
}

void StampSeed(const OrientationModel& orientation, const RidgePeriodModel& period, Point centre,
               double phase, PaddedField& field) {
  const Point model = ModelPoint(centre.x, centre.y);
  const double theta = orientation.Angle(model);
  const double p = period.Period(model);
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  const int r = static_cast<int>(std::ceil(0.6 * p));
  const int cx = static_cast<int>(centre.x);
  const int cy = static_cast<int>(centre.y);
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      const int x = cx + dx;
      const int y = cy + dy;
      if (x < 0 || y < 0 || x >= field.width || y >= field.height || dx * dx + dy * dy > r * r) {
        continue;
      }
      const double across = dx * s + dy * c;
      field.Row(y)[x] = std::cos(2 * std::numbers::pi * across / p + phase) >= 0 ? 1.0f : -1.0f;
    }
  }
}

}  // namespace

RidgeGrower::RidgeGrower(GrowthSettings settings) : settings_(settings) {}

Grid<float> RidgeGrower::Grow(const OrientationModel& orientation, const RidgePeriodModel& period,
                              int width, int height, Random& random) const {
  const int canvas_width = width + 2 * kCanvasMargin;
  const int canvas_height = height + 2 * kCanvasMargin;
  const Grid<uint16_t> indices =
      KernelIndices(bank_, orientation, period, canvas_width, canvas_height);
  PaddedField current(canvas_width, canvas_height);
  PaddedField next(canvas_width, canvas_height);
  const double spacing = settings_.seed_spacing;
  for (double gy = spacing * random.Uniform(0.2, 0.8); gy < canvas_height; gy += spacing) {
    for (double gx = spacing * random.Uniform(0.2, 0.8); gx < canvas_width; gx += spacing) {
      const Point seed{gx + spacing * random.Uniform(-0.3, 0.3),
                       gy + spacing * random.Uniform(-0.3, 0.3)};
      StampSeed(orientation, period, seed, random.Uniform(0, 2 * std::numbers::pi), current);
    }
  }
  for (int i = 0; i < settings_.iterations; ++i) {
    FilterPass(bank_, indices, current, static_cast<float>(settings_.gain), 1.0f, next);
    std::swap(current, next);
  }
  FilterPass(bank_, indices, current, 1.0f / kSquareWaveGain, 1.0f, next);
  Grid<float> ridges(width, height);
  for (int y = 0; y < height; ++y) {
    const float* row = next.Row(y + kCanvasMargin) + kCanvasMargin;
    std::copy(row, row + width, &ridges.at(0, y));
  }
  return ridges;
}

}  // namespace sim::fingerprint
