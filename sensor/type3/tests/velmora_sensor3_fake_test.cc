// The fake-finger capture end to end on the virtual type-3 module, on the
// system clock: the analysis thread extracts the latest frame every 200 ms
// beside the 50 ms stream, so each capture takes real time (about two
// seconds at level 2). The verdicts do not depend on the timing: see the
// fixture's scene; one capture per case, so a slow sanitizer build on a
// loaded machine has the whole generous timeout for it.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "sensor/type3/tests/fake_capture_fixture.h"

namespace sensor::type3 {
namespace {

class FakeVerdictTest : public FakeCaptureTest,
                        public ::testing::WithParamInterface<std::tuple<int, bool>> {};

// Level 2 on both generations. Generation 1 refuses the fake by its bright
// valleys and its poll byte; generation 2 by its bright valleys and its
// pressure readings, which rise too little for its area (verdict -1),
// while the live finger's fit (verdict 1).
TEST_P(FakeVerdictTest, JudgedAtLevelTwo) {
  const auto [generation, fake] = GetParam();
  Plug(generation);
  ASSERT_EQ(sensor_->device_index(), 0);
  ASSERT_EQ(sensor_->generation(), generation);
  if (fake) device_->SetFakeFinger(true);
  std::vector<uint8_t> buffer(kImageBytes, 7);
  const int result = sensor_->CaptureWithFakeCheck(buffer.data(), kImageWidth, kImageHeight, 2);
  EXPECT_FALSE(sensor_->analysis_running());
  EXPECT_GT(sensor_->fake_counters().analysed_frames, 6) << Counts();
  EXPECT_GE(sensor_->last_quality(), 30);

  if (!fake) {
    EXPECT_EQ(result, 0) << Counts();
    EXPECT_EQ(sensor_->fake_counters().dark_block, 0) << Counts();
    if (generation == 1) {
      EXPECT_NE(sensor_->pipe_byte(), 0);
    } else {
      EXPECT_EQ(sensor_->pressure_verdict(), 1) << Counts();
    }
    EXPECT_LT(std::count(buffer.begin(), buffer.end(), 255), kImageBytes) << "a print was copied";
    return;
  }
  EXPECT_EQ(result, -221) << Counts();
  // Its bright valleys alone make it a fake on either generation.
  EXPECT_GE(sensor_->fake_counters().dark_block, 20) << Counts();
  if (generation == 1) {
    EXPECT_EQ(sensor_->pipe_byte(), 0);
  } else {
    EXPECT_EQ(sensor_->pressure_verdict(), -1) << Counts();
  }
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 7), kImageBytes) << "a fake is not copied";
}

INSTANTIATE_TEST_SUITE_P(Fingers, FakeVerdictTest,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<1>(info.param) ? "Fake" : "Live") +
                                  "Generation" + std::to_string(std::get<0>(info.param));
                         });

}  // namespace
}  // namespace sensor::type3
