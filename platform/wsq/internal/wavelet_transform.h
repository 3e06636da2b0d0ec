// Two-band symmetric wavelet filter bank and the 20-node WSQ decomposition
// of a coefficient plane.
//
// Filters are either of odd length and symmetric about their centre tap, or
// of even length and (anti)symmetric about the point between their two
// middle taps. Signal edges use symmetric extension, so the transform needs
// no padding and the plane keeps the image size. The decoder builds its
// filters from the stream; the encoder uses the standard 9/7 pair unless
// asked for the even-length 6/2 pair.
//
// A WaveletTransform is immutable after construction and may be shared by
// threads; each call works only on the plane it is given.
#pragma once

#include <vector>

#include "platform/wsq/internal/subband_layout.h"

namespace platform::wsq::internal {

// Analysis filters as one half, from the middle outward.
// Odd length (2n + 1 taps): lowpass[n] = h0[+n] = h0[-n], likewise highpass.
// Even length (2n taps): lowpass[n - 1] = h0[n] = h0[1 - n] for n >= 1; the
// highpass is antisymmetric, highpass[n - 1] = h1[n] = -h1[1 - n]. Both
// filters of a bank have lengths of one parity.
struct FilterBank {
  std::vector<double> lowpass;
  std::vector<double> highpass;
  bool even_length = false;
};

// The 9/7 biorthogonal pair used by every FBI encoder.
FilterBank StandardFilterBank();

// A 2/6 biorthogonal pair (2-tap lowpass, 6-tap highpass): the syntax
// allows even-length banks and other writers use them, so the encoder can
// produce such streams to exercise decoders.
FilterBank EvenFilterBank();

// Gain the synthesis filters of an even-length bank need, fixed by the
// analysis taps; 0 when the taps cannot rebuild a flat signal (no lowpass
// gain, or a highpass without the matching phase), so no bank can be built.
double EvenSynthesisScale(const FilterBank& bank);

// Row-major W x H plane of transform coefficients.
struct Plane {
  int width = 0;
  int height = 0;
  std::vector<double> values;
};

class WaveletTransform {
 public:
  explicit WaveletTransform(FilterBank bank);

  // Splits every node of `layout` in index order, in place.
  void Analyze(const SubbandLayout& layout, Plane& plane) const;
  // Undoes Analyze: nodes in reverse order, columns before rows, in place.
  void Synthesize(const SubbandLayout& layout, Plane& plane) const;

 private:
  // One term of a 1-D pass: out[out] += in[in] * weight. A pass over a line
  // of given length and band order is a fixed list of terms, so it is built
  // once per node and direction and applied to every row or column.
  struct Term {
    int out;
    int in;
    double weight;
  };
  std::vector<Term> AnalysisTerms(int n, bool inverted) const;
  std::vector<Term> SynthesisTerms(int n, bool inverted) const;
  // The same for even-length banks, whose band edges mirror differently
  // (half-sample points, and a sign change for the antisymmetric band).
  std::vector<Term> EvenAnalysisTerms(int n, bool inverted) const;
  std::vector<Term> EvenSynthesisTerms(int n, bool inverted) const;
  // Row passes, where direct filtering of a mirrored copy of the line beats
  // a term list.
  void AnalyzeRows(const Node& node, Plane& plane) const;
  void SynthesizeRows(const Node& node, Plane& plane) const;

  bool even_ = false;
  // Analysis filters at full length: tap j of h0_ is h0_[j + c0_]. Odd
  // filters have their centre tap in the middle; even ones have tap 0 left
  // of the middle.
  std::vector<double> h0_, h1_;
  // Synthesis filters for the low and the high band: g0_ is laid out like
  // h1_ (offset c1_), g1_ like h0_ (offset c0_).
  std::vector<double> g0_, g1_;
  int c0_ = 0, c1_ = 0;
};

}  // namespace platform::wsq::internal
