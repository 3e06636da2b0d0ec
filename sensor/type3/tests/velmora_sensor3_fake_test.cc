// The fake-finger capture on the virtual type-3 module, on the system clock:
// the analysis thread extracts the latest frame every 200 ms beside the
// 50 ms stream, so these captures take real time (about two seconds).
#include <algorithm>
#include <vector>

#include "sensor/type3/tests/fake_capture_fixture.h"

namespace sensor::type3 {
namespace {

TEST_F(FakeCaptureTest, LiveFingerIsHandedOutAndAFakeIsRefused) {
  ASSERT_EQ(sensor_->device_index(), 0);
  std::vector<uint8_t> buffer(kImageBytes, 7);
  const int live_result = sensor_->CaptureWithFakeCheck(buffer.data(), kImageWidth, kImageHeight, 2);
  const FakeCounters live = sensor_->fake_counters();
  ::testing::Message counts;
  counts << "noisy " << live.noisy_valley << " dark " << live.dark_block << " gaps "
         << live.enclosed_gap << " stripes " << live.stripe << " density " << live.low_density
         << " early " << live.early_low_quality << " low " << live.low_quality << " frames "
         << live.analysed_frames << " prev " << live.previous_comparisons << " drift "
         << live.drift << " first " << live.first_comparisons << " contact " << live.contact;
  SCOPED_TRACE(counts);
  EXPECT_EQ(live_result, 0);
  EXPECT_GT(live.analysed_frames, 6);
  EXPECT_NE(sensor_->pipe_byte(), 0);
  EXPECT_LT(std::count(buffer.begin(), buffer.end(), 255), kImageBytes) << "a print was copied";

  device_->SetFakeFinger(true);
  std::fill(buffer.begin(), buffer.end(), 7);
  EXPECT_EQ(sensor_->CaptureWithFakeCheck(buffer.data(), kImageWidth, kImageHeight, 2), -221);
  EXPECT_EQ(sensor_->pipe_byte(), 0);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 7), kImageBytes) << "a fake is not copied";
}

}  // namespace
}  // namespace sensor::type3
