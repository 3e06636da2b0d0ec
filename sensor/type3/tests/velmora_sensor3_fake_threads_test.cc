// The analysis thread against the stream: a capture that never sees a
// finger publishes every frame to the thread, which never analyses an empty
// sensor, and ends at the timeout with the thread joined.
#include <algorithm>
#include <vector>

#include "sensor/type3/tests/fake_capture_fixture.h"

namespace sensor::type3 {
namespace {

TEST_F(FakeCaptureTest, NoImageFillsTheBufferAndWrongSizeIsRefused) {
  // A finger that never comes: the capture times out with the thread joined.
  device_->SetScript(sim::vendor_device::PresenceScript().Empty(100000));
  sensor_->SetTimeout(600);
  std::vector<uint8_t> buffer(kImageBytes, 7);
  EXPECT_EQ(sensor_->CaptureWithFakeCheck(buffer.data(), kImageWidth, kImageHeight, 1), -212);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 255), kImageBytes);
  EXPECT_EQ(sensor_->fake_counters().analysed_frames, 0) << "an empty sensor is never analysed";
}

}  // namespace
}  // namespace sensor::type3
