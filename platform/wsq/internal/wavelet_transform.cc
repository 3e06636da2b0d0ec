#include "platform/wsq/internal/wavelet_transform.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace platform::wsq::internal {

namespace {

// Maps index i onto [0, n) by mirroring at the two ends. A "whole-sample"
// end repeats no sample (x[-1] = x[1]); a "half-sample" end repeats the edge
// sample (x[-1] = x[0]). Loops for bands shorter than the filter.
int Reflect(int i, int n, bool left_whole, bool right_whole) {
  if (n <= 1) return 0;  // callers never pass empty lines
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

// dst[i] += src[i] * w for i < n; the one inner loop of the passes.
void Axpy(double* __restrict dst, const double* __restrict src, double w, int n) {
  for (int i = 0; i < n; ++i) dst[i] += src[i] * w;
}

bool AllZero(const double* v, int n) {
  return std::all_of(v, v + n, [](double x) { return x == 0.0; });
}

// Full even-length filter from its half: taps 1..a to the right of the
// middle, mirrored to taps 0..1-a, with a sign change when antisymmetric.
// Tap j lands at index j + a - 1.
std::vector<double> UnfoldEven(const std::vector<double>& half, bool antisymmetric) {
  const int a = static_cast<int>(half.size());
  std::vector<double> full(2 * a);
  for (int n = 1; n <= a; ++n) {
    full[a - 1 + n] = half[n - 1];
    full[a - n] = antisymmetric ? -half[n - 1] : half[n - 1];
  }
  return full;
}

// Even-length synthesis filter: g[m] = s * (-1)^(m + 1) * h[m] of the other
// band's analysis filter, tap m at index m + centre. With both analysis
// filters centred on the same half-sample point this pairing cancels the
// aliasing of the decimation; the scale s (EvenSynthesisScale) makes the
// pair rebuild the signal exactly whatever the signs and gains of the taps.
std::vector<double> ModulateEven(const std::vector<double>& full, int centre, double scale) {
  std::vector<double> out(full.size());
  for (int i = 0; i < static_cast<int>(full.size()); ++i) {
    const int m = i - centre;
    out[i] = (m % 2 == 0 ? -scale : scale) * full[i];
  }
  return out;
}

int FloorDiv2(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
int CeilDiv2(int v) { return -FloorDiv2(-v); }

// Band sample k of an even-length bank's band of n samples, mirrored into
// range. The left end is always a half-sample point (k = -1 mirrors onto 0);
// the right one mirrors about `right_twice_centre` / 2. An antisymmetric
// band changes sign at each mirror and, when `zero_at_n`, is zero at the
// virtual sample n (its centre of antisymmetry). index -1 means zero.
struct Mirrored {
  int index;
  double sign;
};

Mirrored MirrorBand(int k, int n, int right_twice_centre, bool antisymmetric, bool zero_at_n) {
  double sign = 1.0;
  for (;;) {
    if (zero_at_n && k == n) return {-1, 0.0};
    if (k < 0) {
      k = -1 - k;
    } else if (k >= n) {
      k = right_twice_centre - k;
    } else {
      return {k, sign};
    }
    if (antisymmetric) sign = -sign;
  }
}

// Where band samples sit in a line of n: low band first unless inverted.
struct BandPlacement {
  int n_low, n_high;
  bool inverted;
  int Low(int k) const { return inverted ? n_high + k : k; }
  int High(int k) const { return inverted ? k : n_low + k; }
};

BandPlacement Place(int n, bool inverted) { return {(n + 1) / 2, n / 2, inverted}; }

}  // namespace

FilterBank StandardFilterBank() {
  return {{0.85269867900940344, 0.37740285561265380, -0.11062440441842342, -0.02384946501938000,
           0.03782845550699546},
          {0.78848561640566439, -0.41809227322221221, -0.04068941760955844, 0.06453888262893845},
          false};
}

FilterBank EvenFilterBank() {
  // h0 = (1, 1) / sqrt 2, h1 = (1, 1, -8, 8, -1, -1) / (8 sqrt 2) over taps -2..3:
  // the short lowpass leaves the long one to synthesis, where it smooths.
  // Sum h0 = sqrt 2 and sum h1 = 0, the gains of the standard pair, so the
  // quantizer's rule fits both.
  const double r = 0.70710678118654752;
  return {{r}, {r, -r / 8, -r / 8}, true};
}

double EvenSynthesisScale(const FilterBank& bank) {
  // A flat line has no highpass part and must come back from its lowpass
  // part alone: (sum h0) * (sum of g0 over one output parity) = 1.
  const std::vector<double> h0 = UnfoldEven(bank.lowpass, false);
  const std::vector<double> h1 = UnfoldEven(bank.highpass, true);
  const int c1 = static_cast<int>(bank.highpass.size()) - 1;
  double low_gain = 0.0, even_taps = 0.0;
  for (double t : h0) low_gain += t;
  for (int i = 0; i < static_cast<int>(h1.size()); ++i) {
    if ((i - c1) % 2 == 0) even_taps += h1[i];
  }
  const double scale = -1.0 / (low_gain * even_taps);
  return std::isfinite(scale) ? scale : 0.0;
}

WaveletTransform::WaveletTransform(FilterBank bank) : even_(bank.even_length) {
  if (!even_) {
    h0_ = Unfold(bank.lowpass);
    h1_ = Unfold(bank.highpass);
    g0_ = Modulate(h1_);
    g1_ = Modulate(h0_);
    c0_ = static_cast<int>(h0_.size()) / 2;
    c1_ = static_cast<int>(h1_.size()) / 2;
    return;
  }
  h0_ = UnfoldEven(bank.lowpass, false);
  h1_ = UnfoldEven(bank.highpass, true);
  c0_ = static_cast<int>(bank.lowpass.size()) - 1;
  c1_ = static_cast<int>(bank.highpass.size()) - 1;
  const double scale = EvenSynthesisScale(bank);
  g0_ = ModulateEven(h1_, c1_, scale);
  g1_ = ModulateEven(h0_, c0_, scale);
}

std::vector<WaveletTransform::Term> WaveletTransform::AnalysisTerms(int n, bool inverted) const {
  const BandPlacement p = Place(n, inverted);
  const int a = static_cast<int>(h0_.size()) / 2;
  const int b = static_cast<int>(h1_.size()) / 2;
  std::vector<Term> terms;
  // The low band filters around even samples, the high band around odd ones.
  for (int k = 0; k < p.n_low; ++k) {
    for (int j = -a; j <= a; ++j)
      terms.push_back({p.Low(k), Reflect(2 * k + j, n, true, true), h0_[j + a]});
  }
  for (int k = 0; k < p.n_high; ++k) {
    for (int j = -b; j <= b; ++j) {
      terms.push_back({p.High(k), Reflect(2 * k + 1 + j, n, true, true), h1_[j + b]});
    }
  }
  return terms;
}

std::vector<WaveletTransform::Term> WaveletTransform::SynthesisTerms(int n, bool inverted) const {
  const BandPlacement p = Place(n, inverted);
  const bool even = n % 2 == 0;
  const int gl = static_cast<int>(g0_.size()) / 2;
  const int gh = static_cast<int>(g1_.size()) / 2;
  std::vector<Term> terms;
  // Mirroring the signal at its edges mirrors each band as passed to Reflect.
  for (int i = 0; i < n; ++i) {
    for (int k = FloorDiv2(i - gl + 1); k <= FloorDiv2(i + gl); ++k) {
      terms.push_back({i, p.Low(Reflect(k, p.n_low, true, !even)), g0_[i - 2 * k + gl]});
    }
    if (p.n_high == 0) continue;
    for (int k = FloorDiv2(i - gh); k <= FloorDiv2(i - 1 + gh); ++k) {
      terms.push_back({i, p.High(Reflect(k, p.n_high, false, even)), g1_[i - 2 * k - 1 + gh]});
    }
  }
  return terms;
}

std::vector<WaveletTransform::Term> WaveletTransform::EvenAnalysisTerms(int n,
                                                                        bool inverted) const {
  const BandPlacement p = Place(n, inverted);
  std::vector<Term> terms;
  // Both filters straddle the point between samples 2k and 2k + 1; the
  // signal mirrors about the half-sample points just outside its ends.
  for (int k = 0; k < p.n_low; ++k) {
    for (int i = 0; i < static_cast<int>(h0_.size()); ++i) {
      terms.push_back({p.Low(k), Reflect(2 * k + i - c0_, n, false, false), h0_[i]});
    }
  }
  for (int k = 0; k < p.n_high; ++k) {
    for (int i = 0; i < static_cast<int>(h1_.size()); ++i) {
      terms.push_back({p.High(k), Reflect(2 * k + i - c1_, n, false, false), h1_[i]});
    }
  }
  return terms;
}

std::vector<WaveletTransform::Term> WaveletTransform::EvenSynthesisTerms(int n,
                                                                         bool inverted) const {
  const BandPlacement p = Place(n, inverted);
  const bool even = n % 2 == 0;
  // The signal's half-sample mirroring makes the low band symmetric about
  // its half-sample point on the left and, on the right, about a half-sample
  // point (n even) or its last sample (n odd); the high band is
  // antisymmetric about the same points, and for odd n about a zero just
  // past its end.
  const int low_right = even ? 2 * p.n_low - 1 : 2 * (p.n_low - 1);
  const int high_right = even ? 2 * p.n_high - 1 : 2 * p.n_high;
  const int low_first = -c1_, low_last = static_cast<int>(g0_.size()) - 1 - c1_;
  const int high_first = -c0_, high_last = static_cast<int>(g1_.size()) - 1 - c0_;
  std::vector<Term> terms;
  for (int i = 0; i < n; ++i) {
    for (int k = CeilDiv2(i - low_last); k <= FloorDiv2(i - low_first); ++k) {
      const Mirrored b = MirrorBand(k, p.n_low, low_right, false, false);
      terms.push_back({i, p.Low(b.index), b.sign * g0_[i - 2 * k + c1_]});
    }
    if (p.n_high == 0) continue;
    for (int k = CeilDiv2(i - high_last); k <= FloorDiv2(i - high_first); ++k) {
      const Mirrored b = MirrorBand(k, p.n_high, high_right, true, !even);
      if (b.index < 0) continue;
      terms.push_back({i, p.High(b.index), b.sign * g1_[i - 2 * k + c0_]});
    }
  }
  return terms;
}

namespace {

// Applies a 1-D pass to every row of `r`. Used by the even-length banks,
// which no writer of fingerprint archives picks, so plain beats fast here.
template <typename Term>
void ApplyToRows(const std::vector<Term>& terms, const Rect& r, Plane& plane,
                 std::vector<double>& copy) {
  copy.resize(r.w);
  for (int y = r.y; y < r.y + r.h; ++y) {
    double* row = &plane.values[size_t(y) * plane.width + r.x];
    std::copy(row, row + r.w, copy.begin());
    std::fill(row, row + r.w, 0.0);
    for (const Term& t : terms) row[t.out] += copy[t.in] * t.weight;
  }
}

// Columns are filtered a strip at a time, each step a sweep along rows of
// the strip: sequential memory access, and a working copy small enough to
// stay in cache instead of one as large as the image.
constexpr int kStripWidth = 32;

// Applies a 1-D pass to every column of `r`.
template <typename Term>
void ApplyToColumns(const std::vector<Term>& terms, const Rect& r, Plane& plane,
                    std::vector<double>& copy) {
  copy.resize(size_t(kStripWidth) * r.h);
  std::vector<bool> zero_row(r.h);
  for (int x0 = r.x; x0 < r.x + r.w; x0 += kStripWidth) {
    const int w = std::min(kStripWidth, r.x + r.w - x0);
    for (int y = 0; y < r.h; ++y) {
      double* row = &plane.values[size_t(r.y + y) * plane.width + x0];
      // Coarsely quantized detail bands are mostly zero rows; skip their terms.
      zero_row[y] = AllZero(row, w);
      std::copy(row, row + w, copy.begin() + size_t(y) * w);
      std::fill(row, row + w, 0.0);
    }
    for (const Term& t : terms) {
      if (zero_row[t.in]) continue;
      Axpy(&plane.values[size_t(r.y + t.out) * plane.width + x0], &copy[size_t(t.in) * w], t.weight,
           w);
    }
  }
}

}  // namespace

void WaveletTransform::AnalyzeRows(const Node& node, Plane& plane) const {
  const Rect& r = node.rect;
  const BandPlacement p = Place(r.w, node.invert_h);
  const int a = static_cast<int>(h0_.size()) / 2;
  const int b = static_cast<int>(h1_.size()) / 2;
  const int pad = std::max(a, b) + 1;
  std::vector<double> ext(r.w + 2 * pad);
  for (int y = r.y; y < r.y + r.h; ++y) {
    double* row = &plane.values[size_t(y) * plane.width + r.x];
    for (int i = -pad; i < r.w + pad; ++i) {
      ext[pad + i] = (i >= 0 && i < r.w) ? row[i] : row[Reflect(i, r.w, true, true)];
    }
    for (int k = 0; k < p.n_low; ++k) {
      const double* src = &ext[pad + 2 * k - a];
      double sum = 0.0;
      for (size_t j = 0; j < h0_.size(); ++j) sum += h0_[j] * src[j];
      row[p.Low(k)] = sum;
    }
    for (int k = 0; k < p.n_high; ++k) {
      const double* src = &ext[pad + 2 * k + 1 - b];
      double sum = 0.0;
      for (size_t j = 0; j < h1_.size(); ++j) sum += h1_[j] * src[j];
      row[p.High(k)] = sum;
    }
  }
}

namespace {

// Part of a synthesis filter that reaches one output parity: output 2m + e
// takes band[m + first + j] * weights[j].
struct Phase {
  int first;
  std::vector<double> weights;
};

// Taps g[centre + parity - 2d] for every d whose tap exists; `parity` is the
// output's offset from the band sample (0 or 1 for the low band at even
// positions, -1 or 0 for the high band at odd ones).
Phase MakePhase(const std::vector<double>& g, int parity) {
  const int c = static_cast<int>(g.size()) / 2;
  Phase ph{FloorDiv2(parity - c + 1), {}};
  for (int d = ph.first; d <= FloorDiv2(parity + c); ++d)
    ph.weights.push_back(g[c + parity - 2 * d]);
  return ph;
}

// out[m] += sum_j band[m + first + j] * weights[j] for m < n.
void ApplyPhase(const Phase& ph, const double* band, int n, double* out) {
  for (size_t j = 0; j < ph.weights.size(); ++j) {
    Axpy(out, band + ph.first + int(j), ph.weights[j], n);
  }
}

}  // namespace

void WaveletTransform::SynthesizeRows(const Node& node, Plane& plane) const {
  const Rect& r = node.rect;
  const BandPlacement p = Place(r.w, node.invert_h);
  const bool even = r.w % 2 == 0;
  const int pad = static_cast<int>(std::max(g0_.size(), g1_.size())) / 2 + 2;
  const std::array<Phase, 2> low_phase = {MakePhase(g0_, 0), MakePhase(g0_, 1)};
  const std::array<Phase, 2> high_phase = {MakePhase(g1_, -1), MakePhase(g1_, 0)};
  std::vector<double> low(p.n_low + 2 * pad), high(p.n_high + 2 * pad);
  std::vector<double> even_out((r.w + 1) / 2), odd_out(r.w / 2);
  for (int y = r.y; y < r.y + r.h; ++y) {
    double* row = &plane.values[size_t(y) * plane.width + r.x];
    // Bands with their mirrored edges, as the signal's mirroring implies.
    std::copy_n(row + p.Low(0), p.n_low, low.begin() + pad);
    std::copy_n(row + p.High(0), p.n_high, high.begin() + pad);
    for (int k = 1; k <= pad; ++k) {
      low[pad - k] = row[p.Low(Reflect(-k, p.n_low, true, !even))];
      low[pad + p.n_low - 1 + k] = row[p.Low(Reflect(p.n_low - 1 + k, p.n_low, true, !even))];
      if (p.n_high == 0) continue;
      high[pad - k] = row[p.High(Reflect(-k, p.n_high, false, even))];
      high[pad + p.n_high - 1 + k] = row[p.High(Reflect(p.n_high - 1 + k, p.n_high, false, even))];
    }
    // Even and odd outputs separately, each a few vector sweeps over the bands.
    const int n_even = (r.w + 1) / 2, n_odd = r.w / 2;
    std::fill(even_out.begin(), even_out.end(), 0.0);
    std::fill(odd_out.begin(), odd_out.end(), 0.0);
    ApplyPhase(low_phase[0], &low[pad], n_even, even_out.data());
    ApplyPhase(low_phase[1], &low[pad], n_odd, odd_out.data());
    if (p.n_high > 0 && !AllZero(&high[pad], p.n_high)) {
      ApplyPhase(high_phase[0], &high[pad], n_even, even_out.data());
      ApplyPhase(high_phase[1], &high[pad], n_odd, odd_out.data());
    }
    for (int m = 0; m < n_even; ++m) row[2 * m] = even_out[m];
    for (int m = 0; m < n_odd; ++m) row[2 * m + 1] = odd_out[m];
  }
}

void WaveletTransform::Analyze(const SubbandLayout& layout, Plane& plane) const {
  std::vector<double> scratch;
  for (int i = 0; i < kNodeCount; ++i) {
    const Node& node = layout.node(i);
    if (node.rect.w == 0 || node.rect.h == 0) continue;  // an empty node of a tiny image
    if (even_) {
      ApplyToRows(EvenAnalysisTerms(node.rect.w, node.invert_h), node.rect, plane, scratch);
      ApplyToColumns(EvenAnalysisTerms(node.rect.h, node.invert_v), node.rect, plane, scratch);
      continue;
    }
    AnalyzeRows(node, plane);
    ApplyToColumns(AnalysisTerms(node.rect.h, node.invert_v), node.rect, plane, scratch);
  }
}

void WaveletTransform::Synthesize(const SubbandLayout& layout, Plane& plane) const {
  std::vector<double> scratch;
  for (int i = kNodeCount - 1; i >= 0; --i) {
    const Node& node = layout.node(i);
    if (node.rect.w == 0 || node.rect.h == 0) continue;
    if (even_) {
      ApplyToColumns(EvenSynthesisTerms(node.rect.h, node.invert_v), node.rect, plane, scratch);
      ApplyToRows(EvenSynthesisTerms(node.rect.w, node.invert_h), node.rect, plane, scratch);
      continue;
    }
    ApplyToColumns(SynthesisTerms(node.rect.h, node.invert_v), node.rect, plane, scratch);
    SynthesizeRows(node, plane);
  }
}

}  // namespace platform::wsq::internal
