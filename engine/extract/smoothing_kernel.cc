/*
 * Builds a table of 120 line-shaped smoothing kernels in steps of 1.5 degrees. A weight is the
 * area of a pixel square left after clipping it against the four sides of a thin band, scaled and
 * rounded. Codes up to 30 are computed or written out, and the rest are derived from them by
 * symmetry, so the build order matters. The table is built on the first request and shared
 * afterwards.
 */
#include "engine/extract/smoothing_kernel.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace engine {
namespace {

constexpr double kSampleWeight = 10201.0;
constexpr double kHalfLength = 5.5;  // eleven one-pixel samples
constexpr double kHalfWidth = 0.5;   // one-pixel band
// The band's corners lie about 5.52 pixels from the centre. Pixel 6 begins at 5.5 and can be
// touched, pixel 7 begins at 6.5 and cannot.
constexpr int kKernelReach = 6;

struct Point {
  double x, y;
};

// Keeps the part of a convex polygon with nx * x + ny * y <= c.
std::vector<Point> ClipHalfPlane(const std::vector<Point>& poly, double nx, double ny, double c) {
  std::vector<Point> out;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Point p = poly[i], q = poly[(i + 1) % poly.size()];
    const double fp = nx * p.x + ny * p.y - c, fq = nx * q.x + ny * q.y - c;
    if (fp <= 0) out.push_back(p);
    // Strict signs keep a corner lying on the line from being added twice and keep the divisor
    // below from being zero. With fp = -0.25 and fq = 0.75, t is 0.25.
    if ((fp < 0 && fq > 0) || (fq < 0 && fp > 0)) {
      const double t = fp / (fp - fq);
      out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
    }
  }
  return out;
}

double Area(const std::vector<Point>& poly) {
  double twice = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Point p = poly[i], q = poly[(i + 1) % poly.size()];
    twice += p.x * q.y - q.x * p.y;
  }
  // The absolute value makes the result independent of the corner order.
  return std::abs(twice) / 2;
}

// Area of pixel (dx, dy) inside the band along direction theta.
double BandOverlap(double theta, int dx, int dy) {
  const double ux = std::cos(theta), uy = std::sin(theta);
  std::vector<Point> square = {
      {dx - 0.5, dy - 0.5}, {dx + 0.5, dy - 0.5}, {dx + 0.5, dy + 0.5}, {dx - 0.5, dy + 0.5}};
  // The first two cuts bound the band's width, the next two its length.
  square = ClipHalfPlane(square, -uy, ux, kHalfWidth);
  square = ClipHalfPlane(square, uy, -ux, kHalfWidth);
  square = ClipHalfPlane(square, ux, uy, kHalfLength);
  square = ClipHalfPlane(square, -ux, -uy, kHalfLength);
  return square.size() < 3 ? 0.0 : Area(square);
}

// Does not check for room: count must be below kKernelMaxPairs.
void AddTap(SmoothingKernel& k, int dy, int dx, int weight) {
  k.taps[k.count++] = KernelTap{static_cast<int8_t>(dy), static_cast<int8_t>(dx), weight};
}

// Sets the centre so that the kernel's total is exactly kKernelTotal.
void BalanceCentre(SmoothingKernel& k) {
  int pairs = 0;
  for (int i = 0; i < k.count; ++i) pairs += k.taps[i].weight;
  // Each tap counts twice, and the centre absorbs the rounding. Five pairs of 10201 leave 112211 -
  // 102010 = 10201.
  k.centre = kKernelTotal - 2 * pairs;
}

SmoothingKernel PinnedAlongX() {
  SmoothingKernel k;
  for (int d = 1; d <= 5; ++d) AddTap(k, 0, -d, 10201);
  k.centre = 10201;
  return k;
}

// The taps add up to 51434; twice that plus 9343 is 112211, so no balancing is needed.
SmoothingKernel PinnedDiagonal() {
  SmoothingKernel k;
  AddTap(k, -1, -1, 9343);
  AddTap(k, -2, -2, 9343);
  AddTap(k, -3, -3, 9242);
  AddTap(k, -4, -4, 3106);
  constexpr int kSide[8][2] = {{-1, 0},  {0, -1},  {-1, -2}, {-2, -1},
                               {-2, -3}, {-3, -2}, {-3, -4}, {-4, -3}};
  for (const auto& s : kSide) AddTap(k, s[0], s[1], 2550);
  k.centre = 9343;
  return k;
}

// Brings a tap to the listed side (dy < 0, or dy == 0 and dx < 0).
KernelTap Listed(int dy, int dx, int weight) {
  // A tap stands for both opposite pixels, so flipping both signs changes nothing: (3, -2) becomes
  // (-3, 2).
  if (dy > 0 || (dy == 0 && dx > 0)) dy = -dy, dx = -dx;
  return KernelTap{static_cast<int8_t>(dy), static_cast<int8_t>(dx), weight};
}

// Swapping the axes turns an angle t into 90 - t, which is code 60 - k.
SmoothingKernel Transposed(const SmoothingKernel& k) {
  SmoothingKernel t = k;
  for (int i = 0; i < k.count; ++i)
    t.taps[i] = Listed(k.taps[i].dx, k.taps[i].dy, k.taps[i].weight);
  return t;
}

// Negating dx turns an angle t into 180 - t, which is code 120 - k.
SmoothingKernel Mirrored(const SmoothingKernel& k) {
  SmoothingKernel m = k;
  for (int i = 0; i < k.count; ++i)
    m.taps[i] = Listed(k.taps[i].dy, -k.taps[i].dx, k.taps[i].weight);
  return m;
}

std::array<SmoothingKernel, 120> BuildKernels() {
  std::array<SmoothingKernel, 120> table{};
  table[0] = PinnedAlongX();
  for (int code = 1; code < 30; ++code) table[code] = KernelFromBandRule(code);
  table[30] = PinnedDiagonal();
  // Reads codes 29 down to 0; the mirroring below reads 59 down to 1, so it has to come last.
  for (int code = 31; code <= 60; ++code) table[code] = Transposed(table[60 - code]);
  for (int code = 61; code < 120; ++code) table[code] = Mirrored(table[120 - code]);
  return table;
}

}  // namespace

SmoothingKernel KernelFromBandRule(int code) {
  const double theta = code * 1.5 * std::numbers::pi / 180.0;
  SmoothingKernel k;
  for (int dy = -kKernelReach; dy <= 0; ++dy) {
    for (int dx = -kKernelReach; dx <= kKernelReach; ++dx) {
      if (dy == 0 && dx >= 0) break;  // only the listed side of each pair
      const int weight = static_cast<int>(std::lround(BandOverlap(theta, dx, dy) * kSampleWeight));
      // The weight of a tap that finds no room ends up in the centre through BalanceCentre.
      if (weight > 0 && k.count < kKernelMaxPairs) AddTap(k, dy, dx, weight);
    }
  }
  BalanceCentre(k);
  return k;
}

const std::array<SmoothingKernel, 120>& SmoothingKernels() {
  // A function-local static is initialised once, even with concurrent first calls, and the
  // reference stays valid until program exit.
  static const std::array<SmoothingKernel, 120> kernels = BuildKernels();
  return kernels;
}

}  // namespace engine
