/*
 * Answers rate queries from two score lists that the constructor sorts once, which lets each query
 * be a binary search. The summary figures scan the thresholds upward and ask for both rates at
 * each step.
 */
#include "bench/fp_eval/error_rates.h"

#include <algorithm>
#include <cmath>

namespace fp_eval {
namespace {

// Share in percent of sorted scores that are at least t.
double ShareAtLeast(const std::vector<int>& sorted, int t) {
  if (sorted.empty()) return 0.0;
  // For scores 10, 20, 20, 30 and t = 20 the search stops at the first 20, leaving 3 of 4, so 75
  // percent.
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), t);
  return 100.0 * static_cast<double>(sorted.end() - it) / static_cast<double>(sorted.size());
}

}  // namespace

ErrorRates::ErrorRates(std::vector<int> genuine, std::vector<int> impostor, int max_score)
    : genuine_(std::move(genuine)), impostor_(std::move(impostor)), max_score_(max_score) {
  std::sort(genuine_.begin(), genuine_.end());
  std::sort(impostor_.begin(), impostor_.end());
}

double ErrorRates::Fmr(int threshold) const { return ShareAtLeast(impostor_, threshold); }

double ErrorRates::Fnmr(int threshold) const {
  // Without the empty case, a set with no genuine pairs would report 100 percent rejected.
  return genuine_.empty() ? 0.0 : 100.0 - ShareAtLeast(genuine_, threshold);
}

double ErrorRates::Eer() const {
  double best_gap = 1e9, best_max = 1e9, eer = 0;
  // The extra step, max_score_ + 1, is a threshold that no score reaches, so FMR is 0 there.
  for (int t = 0; t <= max_score_ + 1; ++t) {
    const double fmr = Fmr(t), fnmr = Fnmr(t);
    const double gap = std::abs(fmr - fnmr), worst = std::max(fmr, fnmr);
    // With rates 6 and 2, then 1 and 5, both gaps are 4; the second wins by its smaller maximum
    // and gives 3.
    if (gap < best_gap || (gap == best_gap && worst < best_max)) {
      best_gap = gap;
      best_max = worst;
      eer = (fmr + fnmr) / 2;
    }
  }
  return eer;
}

double ErrorRates::FnmrAtFmr(double fmr_percent) const {
  for (int t = 0; t <= max_score_ + 1; ++t) {
    if (Fmr(t) <= fmr_percent) return Fnmr(t);
  }
  return 100.0;
}

}  // namespace fp_eval
