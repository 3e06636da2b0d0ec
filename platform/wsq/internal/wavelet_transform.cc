#include "platform/wsq/internal/wavelet_transform.h"

#include <algorithm>

namespace platform::wsq::internal {

namespace {

// Maps index i onto [0, n) by mirroring at the two ends. A "whole-sample"
// end repeats no sample (x[-1] = x[1]); a "half-sample" end repeats the edge
// sample (x[-1] = x[0]). Loops for bands shorter than the filter.
int Reflect(int i, int n, bool left_whole, bool right_whole) {
  if (n == 1) return 0;
  while (i < 0 || i >= n) {
    if (i < 0) i = left_whole ? -i : -1 - i;
    if (i >= n) i = right_whole ? 2 * (n - 1) - i : 2 * n - 1 - i;
  }
  return i;
}

// Full symmetric filter from its centre-first half.
std::vector<double> Unfold(const std::vector<double>& half) {
  const int a = static_cast<int>(half.size()) - 1;
  std::vector<double> full(2 * a + 1);
  for (int j = -a; j <= a; ++j) full[j + a] = half[j < 0 ? -j : j];
  return full;
}

// Synthesis filter: the other band's analysis filter with alternating signs.
std::vector<double> Modulate(const std::vector<double>& full) {
  const int a = static_cast<int>(full.size()) / 2;
  std::vector<double> out(full.size());
  for (int m = -a; m <= a; ++m) out[m + a] = (m % 2 == 0 ? 1.0 : -1.0) * full[m + a];
  return out;
}

// Adds band[k] * g[m] to out[origin + 2k + phase + m] for the band extended
// by `extra` samples on each side.
void Accumulate(std::span<const double> band, const std::vector<double>& g, int extra, int phase,
                bool left_whole, bool right_whole, int origin, std::vector<double>& out) {
  const int n = static_cast<int>(band.size());
  if (n == 0) return;
  const int half = static_cast<int>(g.size()) / 2;
  for (int k = -extra; k < n + extra; ++k) {
    const double v = band[Reflect(k, n, left_whole, right_whole)];
    if (v == 0.0) continue;
    double* dst = &out[origin + 2 * k + phase - half];
    for (size_t m = 0; m < g.size(); ++m) dst[m] += v * g[m];
  }
}

}  // namespace

FilterBank StandardFilterBank() {
  return {{0.85269867900940344, 0.37740285561265380, -0.11062440441842342, -0.02384946501938000,
           0.03782845550699546},
          {0.78848561640566439, -0.41809227322221221, -0.04068941760955844, 0.06453888262893845}};
}

WaveletTransform::WaveletTransform(FilterBank bank)
    : h0_(Unfold(bank.lowpass)),
      h1_(Unfold(bank.highpass)),
      g0_(Modulate(h1_)),
      g1_(Modulate(h0_)) {}

void WaveletTransform::AnalyzeLine(std::span<const double> x, std::span<double> low,
                                   std::span<double> high, std::vector<double>& work) const {
  const int n = static_cast<int>(x.size());
  const int a = static_cast<int>(h0_.size()) / 2;
  const int b = static_cast<int>(h1_.size()) / 2;
  const int pad = std::max(a, b) + 1;
  work.resize(n + 2 * pad);
  for (int i = -pad; i < n + pad; ++i) work[pad + i] = x[Reflect(i, n, true, true)];
  for (size_t k = 0; k < low.size(); ++k) {
    const double* src = &work[pad + 2 * k - a];
    double sum = 0.0;
    for (size_t j = 0; j < h0_.size(); ++j) sum += h0_[j] * src[j];
    low[k] = sum;
  }
  for (size_t k = 0; k < high.size(); ++k) {
    const double* src = &work[pad + 2 * k + 1 - b];
    double sum = 0.0;
    for (size_t j = 0; j < h1_.size(); ++j) sum += h1_[j] * src[j];
    high[k] = sum;
  }
}

void WaveletTransform::SynthesizeLine(std::span<const double> low, std::span<const double> high,
                                      std::span<double> x, std::vector<double>& work) const {
  const int n = static_cast<int>(x.size());
  const bool even = n % 2 == 0;
  const int gl = static_cast<int>(g0_.size()) / 2;
  const int gh = static_cast<int>(g1_.size()) / 2;
  const int extra = std::max(gl, gh) / 2 + 1;
  const int origin = 2 * extra + std::max(gl, gh) + 2;
  work.assign(n + 2 * origin, 0.0);
  // The low band sits on even samples, the high band on odd ones; the
  // extension that mirrors the signal at its edges mirrors each band as below.
  Accumulate(low, g0_, extra, 0, true, !even, origin, work);
  Accumulate(high, g1_, extra, 1, false, even, origin, work);
  std::copy(work.begin() + origin, work.begin() + origin + n, x.begin());
}

void WaveletTransform::Analyze(const SubbandLayout& layout, Plane& plane) const {
  std::vector<double> line, out, work;
  for (int i = 0; i < kNodeCount; ++i) {
    const Node& node = layout.node(i);
    const Rect& r = node.rect;
    // Rows, then columns; an inverted direction stores the high band first.
    for (int pass = 0; pass < 2; ++pass) {
      const bool rows = pass == 0;
      const int lines = rows ? r.h : r.w;
      const int n = rows ? r.w : r.h;
      const bool inverted = rows ? node.invert_h : node.invert_v;
      const int n_low = (n + 1) / 2;
      const int n_high = n / 2;
      line.resize(n);
      out.resize(n);
      for (int l = 0; l < lines; ++l) {
        const size_t start =
            rows ? size_t(r.y + l) * plane.width + r.x : size_t(r.y) * plane.width + r.x + l;
        const size_t step = rows ? 1 : plane.width;
        for (int s = 0; s < n; ++s) line[s] = plane.values[start + s * step];
        std::span<double> o(out);
        AnalyzeLine(line, inverted ? o.subspan(n_high) : o.first(n_low),
                    inverted ? o.first(n_high) : o.subspan(n_low), work);
        for (int s = 0; s < n; ++s) plane.values[start + s * step] = out[s];
      }
    }
  }
}

void WaveletTransform::Synthesize(const SubbandLayout& layout, Plane& plane) const {
  std::vector<double> line, out, work;
  for (int i = kNodeCount - 1; i >= 0; --i) {
    const Node& node = layout.node(i);
    const Rect& r = node.rect;
    for (int pass = 0; pass < 2; ++pass) {
      const bool rows = pass == 1;
      const int lines = rows ? r.h : r.w;
      const int n = rows ? r.w : r.h;
      const bool inverted = rows ? node.invert_h : node.invert_v;
      const int n_low = (n + 1) / 2;
      const int n_high = n / 2;
      line.resize(n);
      out.resize(n);
      for (int l = 0; l < lines; ++l) {
        const size_t start =
            rows ? size_t(r.y + l) * plane.width + r.x : size_t(r.y) * plane.width + r.x + l;
        const size_t step = rows ? 1 : plane.width;
        for (int s = 0; s < n; ++s) line[s] = plane.values[start + s * step];
        std::span<const double> in(line);
        SynthesizeLine(inverted ? in.subspan(n_high) : in.first(n_low),
                       inverted ? in.first(n_high) : in.subspan(n_low), out, work);
        for (int s = 0; s < n; ++s) plane.values[start + s * step] = out[s];
      }
    }
  }
}

}  // namespace platform::wsq::internal
