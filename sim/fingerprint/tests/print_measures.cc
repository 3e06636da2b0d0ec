/*
 * Measures ridge direction and spacing straight from an image's pixels and scores minutiae against
 * a reference list, giving tests figures to hold against a model. Orientation comes from gradients
 * summed over a block. The period comes from a profile sampled across the ridges, through
 * interpolated reads, and searched for its strongest frequency. The two difference functions fold
 * angles by half a turn for undirected ridges and by a full turn for minutiae, and the matcher
 * relies on the latter.
 */
#include "sim/fingerprint/tests/print_measures.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace sim::fingerprint::testing {
namespace {

constexpr double kPi = std::numbers::pi;

// Pixel centres lie at half coordinates: x = 10.5 reads column 10 alone, x = 11 blends columns 10
// and 11 equally. Floor, unlike a plain cast, keeps the weights within 0 to 1 for negative
// positions too.
double Bilinear(const GrayImage& image, double x, double y) {
  const double fx = x - 0.5;
  const double fy = y - 0.5;
  const int x0 = static_cast<int>(std::floor(fx));
  const int y0 = static_cast<int>(std::floor(fy));
  const double tx = fx - x0;
  const double ty = fy - y0;
  auto at = [&](int px, int py) { return static_cast<double>(image.Get(px, py, 255)); };
  return (1 - ty) * ((1 - tx) * at(x0, y0) + tx * at(x0 + 1, y0)) +
         ty * ((1 - tx) * at(x0, y0 + 1) + tx * at(x0 + 1, y0 + 1));
}

}  // namespace

double MeasureOrientation(const GrayImage& image, Point centre, int block) {
  double gxx = 0;
  double gyy = 0;
  double gxy = 0;
  const int x0 = static_cast<int>(centre.x) - block / 2;
  const int y0 = static_cast<int>(centre.y) - block / 2;
  for (int y = y0; y < y0 + block; ++y) {
    for (int x = x0; x < x0 + block; ++x) {
      auto v = [&](int dx, int dy) { return static_cast<double>(image.Get(x + dx, y + dy, 255)); };
      const double gx = (v(1, -1) + 2 * v(1, 0) + v(1, 1)) - (v(-1, -1) + 2 * v(-1, 0) + v(-1, 1));
      // Upward derivative, so angles come out counter-clockwise as viewed.
      const double gy = (v(-1, -1) + 2 * v(0, -1) + v(1, -1)) - (v(-1, 1) + 2 * v(0, 1) + v(1, 1));
      gxx += gx * gx;
      gyy += gy * gy;
      gxy += gx * gy;
    }
  }
  // Squared gradients let both flanks of a ridge add up instead of cancelling, and this halves the
  // doubled angle they encode. Vertical stripes give gxx alone, so gradient 0 and ridge pi/2; a
  // flat block gives pi/2 as well.
  const double gradient = 0.5 * std::atan2(2 * gxy, gxx - gyy);
  double ridge = std::fmod(gradient + kPi / 2, kPi);
  return ridge < 0 ? ridge + kPi : ridge;
}

std::optional<double> MeasurePeriod(const GrayImage& image, Point centre, double orientation) {
  constexpr int kLength = 64;  // samples across the ridges, one per pixel
  constexpr int kAlong = 9;    // samples averaged along the ridge
  const Point along = DirectionVector(orientation);
  const Point across{-along.y, along.x};
  std::vector<double> profile(kLength);
  double mean = 0;
  for (int i = 0; i < kLength; ++i) {
    double sum = 0;
    // Runs from -4 to 4, nine samples. kAlong must stay odd: 8 would also take nine samples but
    // divide their sum by 8.
    for (int j = -kAlong / 2; j <= kAlong / 2; ++j) {
      const Point p = centre + across * (i - kLength / 2.0) + along * j;
      sum += Bilinear(image, p.x, p.y);
    }
    profile[i] = sum / kAlong;
    mean += profile[i] / kLength;
  }
  // Spectrum over fine frequency steps between 1/16 and 1/5 cycles per pixel.
  double best_power = 0;
  double best_period = 0;
  for (double period = 5.0; period <= 16.0; period += 0.05) {
    std::complex<double> sum = 0;
    for (int i = 0; i < kLength; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / kLength);  // Hann window
      // Removing the mean keeps the overall brightness from leaking into the long periods and
      // posing as a ridge pattern.
      sum += w * (profile[i] - mean) * std::polar(1.0, -2 * kPi * i / period);
    }
    const double power = std::norm(sum);
    if (power > best_power) {
      best_power = power;
      best_period = period;
    }
  }
  // A ridge pattern swings by a good part of the gray range; a flat or
  // washed-out profile has no period to speak of.
  constexpr double kMinSwing = 20;  // standard deviation, gray levels
  double variance = 0;
  for (double v : profile) variance += (v - mean) * (v - mean) / kLength;
  // A pure sine needs an amplitude of about 28 gray levels to reach a deviation of 20.
  if (best_power <= 0 || std::sqrt(variance) < kMinSwing) return std::nullopt;
  return best_period;
}

// Orientations 0.1 and 3.1 differ by 3.0 directly but by only 0.14 across the wrap. The result is
// at most pi/2.
double OrientationDifference(double a, double b) {
  double d = std::fmod(std::fabs(a - b), kPi);
  return std::min(d, kPi - d);
}

double DirectionDifference(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 2 * kPi);
  return std::min(d, 2 * kPi - d);
}

MatchCounts MatchMinutiae(const std::vector<Minutia>& expected, const std::vector<Minutia>& found,
                          double max_distance, double max_angle, bool same_type) {
  MatchCounts counts;
  counts.expected = static_cast<int>(expected.size());
  counts.found = static_cast<int>(found.size());
  std::vector<bool> used(found.size(), false);
  // Greedy: expected minutiae choose in list order, and a found one is used once. With candidates
  // at 4, 2 and 3 pixels, 4 is taken, then 2 replaces it and 3 is refused.
  for (const Minutia& e : expected) {
    int best = -1;
    double best_distance = max_distance;
    for (size_t i = 0; i < found.size(); ++i) {
      const Minutia& f = found[i];
      const double d = Distance({e.x, e.y}, {f.x, f.y});
      if (used[i] || d > best_distance || DirectionDifference(e.angle, f.angle) > max_angle ||
          (same_type && e.type != f.type)) {
        continue;
      }
      best = static_cast<int>(i);
      best_distance = d;
    }
    if (best >= 0) {
      used[best] = true;
      ++counts.matched;
    }
  }
  return counts;
}

}  // namespace sim::fingerprint::testing
