// The fake-finger capture end to end on the virtual type-3 module, on the
// system clock: the analysis thread extracts the latest frame every 200 ms
// beside the 50 ms stream, so each capture takes real time (about two
// seconds at level 2). The verdicts do not depend on the timing: see the
// fixture's scene.
#include <algorithm>
#include <vector>

#include "sensor/type3/tests/fake_capture_fixture.h"

namespace sensor::type3 {
namespace {

class FakeVerdictTest : public FakeCaptureTest, public ::testing::WithParamInterface<int> {};

// Live handed out, fake refused, on both generations at level 2. Generation
// 1 refuses the fake by its bright valleys and its poll byte; generation 2
// by its bright valleys and its pressure readings, which rise too little
// for its area (verdict -1), while the live finger's fit (verdict 1).
TEST_P(FakeVerdictTest, LiveIsHandedOutAndAFakeIsRefusedAtLevelTwo) {
  const int generation = GetParam();
  Plug(generation);
  ASSERT_EQ(sensor_->device_index(), 0);
  ASSERT_EQ(sensor_->generation(), generation);
  std::vector<uint8_t> buffer(kImageBytes, 7);

  ASSERT_EQ(sensor_->CaptureWithFakeCheck(buffer.data(), kImageWidth, kImageHeight, 2), 0)
      << Counts();
  EXPECT_GT(sensor_->fake_counters().analysed_frames, 6);
  EXPECT_GE(sensor_->last_quality(), 30);
  EXPECT_EQ(sensor_->fake_counters().dark_block, 0) << Counts();
  if (generation == 1) {
    EXPECT_NE(sensor_->pipe_byte(), 0);
  } else {
    EXPECT_EQ(sensor_->pressure_verdict(), 1) << Counts();
  }
  EXPECT_LT(std::count(buffer.begin(), buffer.end(), 255), kImageBytes) << "a print was copied";
  EXPECT_FALSE(sensor_->analysis_running());

  device_->SetFakeFinger(true);
  std::fill(buffer.begin(), buffer.end(), 7);
  EXPECT_EQ(sensor_->CaptureWithFakeCheck(buffer.data(), kImageWidth, kImageHeight, 2), -221)
      << Counts();
  // Its bright valleys alone make it a fake on either generation.
  EXPECT_GE(sensor_->fake_counters().dark_block, 20) << Counts();
  if (generation == 1) {
    EXPECT_EQ(sensor_->pipe_byte(), 0);
  } else {
    EXPECT_EQ(sensor_->pressure_verdict(), -1) << Counts();
  }
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 7), kImageBytes) << "a fake is not copied";
  EXPECT_FALSE(sensor_->analysis_running());
}

INSTANTIATE_TEST_SUITE_P(Generations, FakeVerdictTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "Generation" + std::to_string(info.param); });

}  // namespace
}  // namespace sensor::type3
