#include "sensor/type5/liveness_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace sensor::type5 {
namespace {

using Histogram = std::array<int64_t, 256>;

// Rows whose maximum is measured, and the margin of the profile band.
constexpr int kRowMaxBorder = 100;
constexpr int kRowMaxColumnBorder = 64;
constexpr int kRowBandThreshold = 32;
constexpr int kProfileHalfWindow = 32;
// Histogram window and map sampling.
constexpr int kHistogramRowBorder = 150;
constexpr int kHistogramColumnBorder = 200;
constexpr int kMapFirstRow = 120;
constexpr int kMapRowStep = 10;
constexpr int kMapColumnBorder = 230;
constexpr uint8_t kMapMark = 128;

// Difference images, in place: b := max(0, a - b), c := max(0, a - c),
// d := max(0, 255 + 5 (a - 255) / 2 - d).
void DifferenceImages(const uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int av = a[i];
    b[i] = static_cast<uint8_t>(std::max(0, av - b[i]));
    c[i] = static_cast<uint8_t>(std::max(0, av - c[i]));
    d[i] = static_cast<uint8_t>(std::max(0, 255 + (5 * (av - 255)) / 2 - d[i]));
  }
}

// Gain ratio: how the C difference scales against the B difference where the C difference is
// well inside the range.
double GainRatio(const uint8_t* b, const uint8_t* c, size_t n) {
  double sxy = 0.0, syy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    if (c[i] < 6 || c[i] > 249) continue;
    sxy += (c[i] * b[i]) / 256;
    syy += (b[i] * b[i]) / 256;
  }
  if (syy == 0.0) return sxy == 0.0 ? 1.0 : 0.0;
  return sxy / syy;
}

// Row maxima: the largest D difference of each row inside the borders.
void RowMaxima(const uint8_t* d, int width, int height, std::vector<int32_t>& row_max) {
  std::fill(row_max.begin(), row_max.end(), 0);
  for (int y = kRowMaxBorder; y < height - kRowMaxBorder; ++y) {
    const uint8_t* row = d + static_cast<size_t>(y) * width;
    int m = 0;
    for (int x = kRowMaxColumnBorder; x < width - kRowMaxColumnBorder; ++x)
      m = std::max(m, static_cast<int>(row[x]));
    row_max[y] = m;
  }
}

// Rescaled C difference: trunc(c x 1.75 / 10 + 0.5), at most 45.
void RescaleC(uint8_t* c, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const double v = c[i] * 1.75 / 10.0 + 0.5;
    c[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
  }
}

// Histogram peak: the bin whose triple sum is largest, the first one winning ties.
int Peak(const Histogram& h, int first) {
  int peak = 0;
  int64_t best = 0;
  for (int k = first; k <= 254; ++k) {
    const int64_t sum = (k > 0 ? h[k - 1] : 0) + h[k] + h[k + 1];
    if (sum > best) {
      best = sum;
      peak = k;
    }
  }
  return peak;
}

// Percentile above the peak: the first bin from peak + 5 whose running sum exceeds `percent` of
// the total above it.
int Percentile(const Histogram& h, int peak, int percent) {
  const int start = peak + 5;
  int64_t total = 0;
  for (int v = start; v <= 255; ++v) total += h[v];
  const int64_t limit = total * percent / 100;
  int64_t running = 0;
  for (int v = start; v <= 255; ++v) {
    running += h[v];
    if (running > limit) return v;
  }
  return start;
}

// Rows above the profile: rows whose maximum stands above the smoothed profile of the finger
// band.
int RowsAboveProfile(const std::vector<int32_t>& row_max, std::vector<int32_t>& profile,
                     int height) {
  int top = 0;
  for (int r = kRowBandThreshold; r < height; ++r) {
    if (row_max[r] > kRowBandThreshold) {
      top = r;
      break;
    }
  }
  int bottom = height - 1;
  for (int r = height - kRowBandThreshold; r >= 0; --r) {
    if (r < height && row_max[r] > kRowBandThreshold) {
      bottom = r;
      break;
    }
  }
  int count = 0;
  for (int y = 0; y < height; ++y) {
    if (y < top + kProfileHalfWindow || y >= bottom - kProfileHalfWindow) {
      profile[y] = 255;
    } else {
      int64_t sum = 0;
      for (int k = y - kProfileHalfWindow; k <= y + kProfileHalfWindow; ++k)
        sum += k >= 0 && k < height ? row_max[k] : 0;
      profile[y] = static_cast<int32_t>(std::min<int64_t>(250, sum / 65 + 32));
    }
    if (row_max[y] > profile[y]) ++count;
  }
  return count;
}

// Angle/magnitude map: mark (angle, magnitude) of sampled pixels in the 256 x 256 map.
void FillMap(const uint8_t* c, const uint8_t* d, uint8_t* map, int width, int height) {
  std::memset(map, 0, kLivenessMapSize);
  if (height <= 240 || width <= 460) return;
  for (int y = kMapFirstRow; y <= height - 121; y += kMapRowStep) {
    for (int x = kMapColumnBorder; x <= width - kMapColumnBorder - 1; ++x) {
      const size_t p = static_cast<size_t>(y) * width + x;
      const double dv = d[p], cv = c[p];
      int angle;
      if (cv == 0.0) {
        angle = dv == 0.0 ? 0 : 250;
      } else {
        angle = static_cast<int>(std::atan(dv / cv) * 500.0 / 3.141592);
      }
      angle = std::clamp(angle, 0, 255);
      const int magnitude = std::min(static_cast<int>(std::sqrt(dv * dv + cv * cv)) / 2, 255);
      map[static_cast<size_t>(angle) * 256 + magnitude] = kMapMark;
    }
  }
}

// Map bounds: bounds of the occupied map and how densely it fills them.
void MapBounds(const uint8_t* map, LivenessFeatures* f) {
  std::array<int, 64> angle_hist{}, magnitude_hist{};
  for (int r = 0; r < 256; ++r) {
    for (int col = 0; col < 256; ++col) {
      if (map[r * 256 + col] == 0) continue;
      ++angle_hist[r / 4];
      ++magnitude_hist[col / 4];
    }
  }
  const auto first_above_one = [](const std::array<int, 64>& h) {
    for (int g = 1; g <= 63; ++g)
      if (h[g] > 1) return g;
    return 0;
  };
  int angle_end = 255;
  for (int g = 63; g >= 1; --g) {
    if (angle_hist[g] > 1) {
      angle_end = g;
      break;
    }
  }
  int magnitude_end = 255;
  for (int g = 63, running = 0; g >= 0; --g) {
    running += magnitude_hist[g];
    if (running > 50) {
      magnitude_end = g;
      break;
    }
  }
  f->angle_start = 4 * first_above_one(angle_hist);
  f->angle_end = 4 * angle_end;
  f->magnitude_start = 4 * first_above_one(magnitude_hist);
  f->magnitude_end = 4 * magnitude_end;

  int64_t occupied = 0, lower_half = 0;
  const int row_end = std::min(f->angle_end - 1, 255);
  const int column_end = std::min(f->magnitude_end - 1, 255);
  for (int r = f->angle_start + 1; r <= row_end; ++r) {
    for (int col = f->magnitude_start + 1; col <= column_end; ++col) {
      if (map[r * 256 + col] == 0) continue;
      ++occupied;
      if (r <= (f->angle_start + f->angle_end) / 2) ++lower_half;
    }
  }
  const int64_t dm = f->magnitude_end - f->magnitude_start;
  const int64_t da = f->angle_end - f->angle_start;
  f->box_fill = dm >= 1 && da >= 1 && lower_half != 0
                    ? static_cast<int32_t>(occupied * 10000 / (dm * da))
                    : 0;
}

}  // namespace

bool ComputeLivenessFeatures(const uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, uint8_t* map,
                             int width, int height, int32_t /*setting*/,
                             LivenessFeatures* features) {
  if (a == nullptr || b == nullptr || c == nullptr || d == nullptr || map == nullptr ||
      features == nullptr || width < 1 || height < 1)
    return false;
  std::vector<int32_t> row_max, profile;
  try {
    row_max.resize(static_cast<size_t>(height));
    profile.resize(static_cast<size_t>(height));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t n = static_cast<size_t>(width) * height;
  LivenessFeatures f;
  DifferenceImages(a, b, c, d, n);
  f.gain_ratio = GainRatio(b, c, n);
  RowMaxima(d, width, height, row_max);
  RescaleC(c, n);

  Histogram hist_c{}, hist_d{};
  for (int y = kHistogramRowBorder; y < height - kHistogramRowBorder; ++y) {
    for (int x = kHistogramColumnBorder; x < width - kHistogramColumnBorder; ++x) {
      const size_t p = static_cast<size_t>(y) * width + x;
      ++hist_c[c[p]];
      ++hist_d[d[p]];
    }
  }
  const int peak_c = Peak(hist_c, 1), peak_d = Peak(hist_d, 0);
  f.c_median = Percentile(hist_c, peak_c, 50);
  f.c_95th = Percentile(hist_c, peak_c, 95);
  f.d_median = Percentile(hist_d, peak_d, 50);
  f.d_95th = Percentile(hist_d, peak_d, 95);

  f.rows_above_profile = RowsAboveProfile(row_max, profile, height);
  FillMap(c, d, map, width, height);
  MapBounds(map, &f);
  *features = f;
  return true;
}

}  // namespace sensor::type5
