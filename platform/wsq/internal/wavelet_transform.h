// Two-band symmetric wavelet filter bank and the 20-node WSQ decomposition
// of a coefficient plane.
//
// Filters have odd length and are symmetric about their centre tap; signal
// edges use symmetric extension, so the transform needs no padding and the
// plane keeps the image size. The decoder builds its filters from the
// stream, the encoder uses the standard 9/7 pair.
//
// A WaveletTransform is immutable after construction and may be shared by
// threads; each call works only on the plane it is given.
#pragma once

#include <vector>

#include "platform/wsq/internal/subband_layout.h"

namespace platform::wsq::internal {

// Analysis filters as their non-negative half, centre tap first:
// lowpass[n] = h0[+n] = h0[-n], likewise highpass.
struct FilterBank {
  std::vector<double> lowpass;
  std::vector<double> highpass;
};

// The 9/7 biorthogonal pair used by every FBI encoder.
FilterBank StandardFilterBank();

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
  // Row passes, where direct filtering of a mirrored copy of the line beats
  // a term list.
  void AnalyzeRows(const Node& node, Plane& plane) const;
  void SynthesizeRows(const Node& node, Plane& plane) const;

  std::vector<double> h0_, h1_;  // analysis filters, full length, centre in the middle
  std::vector<double> g0_, g1_;  // synthesis filters for the low and the high band
};

}  // namespace platform::wsq::internal
