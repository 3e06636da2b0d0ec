/*
 * Checks error rates, in percent, on score lists small enough to count by hand: first both rates
 * at chosen thresholds, then the two figures taken from the whole curve.
 */
#include "bench/fp_eval/error_rates.h"

#include <gtest/gtest.h>

namespace fp_eval {
namespace {

TEST(ErrorRates, RatesAtThresholds) {
  // At 55 one impostor of four (60) lies above and one genuine score (50) below, so both rates are
  // 25.
  const ErrorRates r({50, 60, 70, 80}, {10, 20, 30, 60}, 100);
  struct Case {
    int threshold;
    double fmr, fnmr;
  };
  for (const Case& c :
       {Case{0, 100, 0}, Case{25, 50, 0}, Case{55, 25, 25}, Case{61, 0, 50}, Case{81, 0, 100}}) {
    EXPECT_DOUBLE_EQ(r.Fmr(c.threshold), c.fmr) << c.threshold;
    EXPECT_DOUBLE_EQ(r.Fnmr(c.threshold), c.fnmr) << c.threshold;
  }
}

TEST(ErrorRates, EqualErrorRateAndFnmrAtFmr) {
  struct Case {
    std::vector<int> genuine, impostor;
    double eer, fnmr_at_1;
    const char* reason;
  };
  // In the last case one impostor is already 25 %, so FMR 1 % needs a threshold above 60, which
  // rejects 50 and 60.
  const Case cases[] = {
      {{90, 95}, {1, 2, 3}, 0, 0, "separated"},
      {{10, 20}, {30, 40}, 100, 100, "swapped: every pair is an error at the crossing"},
      {{50, 60, 70, 80}, {10, 20, 30, 60}, 25, 50, "one overlap each way"},
  };
  for (const Case& c : cases) {
    const ErrorRates r(c.genuine, c.impostor, 100);
    EXPECT_DOUBLE_EQ(r.Eer(), c.eer) << c.reason;
    EXPECT_DOUBLE_EQ(r.FnmrAtFmr(1.0), c.fnmr_at_1) << c.reason;
  }
}

}  // namespace
}  // namespace fp_eval
