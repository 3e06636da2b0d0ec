// Error rates of a verification score distribution: a pair is accepted when
// its score is at least the threshold. FMR is the share of impostor pairs
// accepted, FNMR the share of genuine pairs rejected (both in percent).
#pragma once

#include <vector>

namespace fp_eval {

class ErrorRates {
 public:
  // Scores are integers 0..max_score.
  ErrorRates(std::vector<int> genuine, std::vector<int> impostor, int max_score);

  double Fmr(int threshold) const;
  double Fnmr(int threshold) const;

  // Mean of FMR and FNMR at the threshold where they are closest (the
  // smaller of the two maxima on ties).
  double Eer() const;

  // FNMR at the lowest threshold whose FMR is at most `fmr_percent`.
  double FnmrAtFmr(double fmr_percent) const;

 private:
  std::vector<int> genuine_;
  std::vector<int> impostor_;
  int max_score_;
};

}  // namespace fp_eval
