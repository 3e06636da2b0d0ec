// Exposure steps, alternation and dark-pixel counts.
#include "transport/frame_pair/exposure.h"

#include <gtest/gtest.h>

#include <vector>

namespace transport::frame_pair {
namespace {

// The fields are filled by position from the rows below, so a new field must go in the same place
// here and in each row.
struct StepCase {
  const char* why;
  ExposureModel model;
  int d1, d2, d3;
  int r, w, p, k, k0;
  int expected;
  bool high;
};

class ExposureStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(ExposureStepTest, GivesTheWorkingExposure) {
  const StepCase& c = GetParam();
  // The eight integers go in by position, and as all are int, two swapped ones would still compile
  // and show up only as wrong results.
  ExposureInputs in{c.d1, c.d2, c.d3, c.r, c.w, c.p, c.k, c.k0};
  const ExposureResult result = ExposureStep(c.model, in);
  EXPECT_EQ(result.working, c.expected) << c.why;
  EXPECT_EQ(result.high, c.high) << c.why;
}

constexpr auto k5 = ExposureModel::kType5;
constexpr auto k7 = ExposureModel::kType7;

// The two type-5 rows with counts 0, 2000, 3000 shorten by one ratio, about 0.487: 600 gives 292
// and 65535 gives 31927. In these rows high is true from 950 up and false up to 870, whatever the
// reference: 870 from 380 is false, 31927 from 65535 is true.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExposureStepTest,
    ::testing::Values(
        StepCase{"few dark pixels: 1000, which is the upper limit, so one below", k5, 50, 40, 30,
                 600, 160, 600, 4, 4, 999, true},
        StepCase{"many dark pixels everywhere: shorten below the lower limit", k5, 300, 200, 150,
                 600, 999, 120, 4, 4, 77, false},
        StepCase{"middle count high: shorten from the reference", k5, 0, 2000, 3000, 600, 999, 120,
                 4, 4, 292, false},
        StepCase{"middle count high, result under the lower limit: low - 1, kept", k5, 0, 4000,
                 4000, 600, 999, 120, 4, 4, 119, false},
        StepCase{"erased EEPROM reference 65535 needs 64-bit products", k5, 0, 2000, 3000, 65535,
                 999, 120, 4, 4, 31927, true},
        StepCase{"confirmed finger, still many dark pixels: 100 shorter", k5, 600, 0, 0, 600, 500,
                 400, 5, 4, 400, false},
        StepCase{"confirmed finger, both exposures at limits: unchanged", k5, 600, 0, 0, 600, 120,
                 1000, 5, 4, 120, false},
        StepCase{"confirmed finger, few dark pixels: unchanged", k5, 100, 0, 0, 600, 950, 400, 5, 4,
                 950, true},
        StepCase{"type 7: many dark pixels, result equals low, so low - 1", k7, 60, 70, 80, 380,
                 228, 760, 4, 4, 227, false},
        StepCase{"type 7: middle count high", k7, 0, 600, 700, 380, 228, 760, 4, 4, 350, false},
        StepCase{"type 7: high count lowers the upper limit halfway", k7, 0, 100, 600, 380, 228,
                 760, 4, 4, 481, false},
        StepCase{"type 7: pale image lengthens", k7, 0, 10, 20, 380, 228, 760, 4, 4, 870, false},
        StepCase{"type 7: reference 65535 in 64 bits", k7, 0, 2000, 3000, 65535, 228, 760, 4, 4,
                 48059, true}));

struct AlternationCase {
  ExposureModel model;
  int reference, even, odd;
};

TEST(AlternatingExposureTest, ShortOnEvenLongOnOdd) {
  // The short exposure is a fifth of the reference on type 5, but not under 25 (100 / 5 = 20 gives
  // 25), and three fifths on type 7 (380 gives 228). The long one stops at 999, while the short
  // one has no such cap: 65535 gives 13107.
  const AlternationCase cases[] = {{k5, 600, 120, 999},
                                   {k5, 100, 25, 180},
                                   {k7, 380, 228, 760},
                                   {k7, 600, 360, 999},
                                   {k5, 65535, 13107, 999}};
  for (const auto& c : cases) {
    EXPECT_EQ(AlternatingExposure(c.model, c.reference, 0), c.even) << c.reference;
    // Pair 7 rather than 1 shows that parity decides, not just the first two pairs.
    EXPECT_EQ(AlternatingExposure(c.model, c.reference, 7), c.odd) << c.reference;
  }
}

TEST(CountDarkPixelsTest, CountsZeroAndOneOnEveryFourthRowAndColumn) {
  // Of 16 x 8 pixels, rows 0 and 4 and columns 0, 4, 8 and 12 are sampled, eight in all. The
  // background of 200 is never dark, so the count is 3, and counting the unsampled zero at index 1
  // would make it 4.
  std::vector<uint8_t> frame(16 * 8, 200);
  frame[0] = 0;            // sampled
  frame[4] = 1;            // sampled
  frame[8] = 2;            // sampled, not dark
  frame[1] = 0;            // not sampled
  frame[4 * 16 + 12] = 0;  // sampled
  EXPECT_EQ(CountDarkPixels(frame.data(), 16, 8), 3);
}

}  // namespace
}  // namespace transport::frame_pair
