// The analysis thread against the stream, in the ways a fake-finger capture
// ends without an image: the finger never comes, the caller aborts, the
// module is unplugged, the print never reaches extraction quality 30. Each
// ends with -212, the buffer white and the analysis thread joined.
#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/thread.h"
#include "platform/usb/fault_rule.h"
#include "sensor/type3/tests/fake_capture_fixture.h"

namespace sensor::type3 {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;

void ExpectNoImage(CVelmoraSensor3& sensor, int level) {
  std::vector<uint8_t> buffer(kImageBytes, 7);
  EXPECT_EQ(sensor.CaptureWithFakeCheck(buffer.data(), kImageWidth, kImageHeight, level), -212);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 255), kImageBytes) << "the buffer is white";
  EXPECT_FALSE(sensor.analysis_running());
}

// A finger that never comes: the capture times out. An empty sensor is
// never analysed. Levels outside 0..3 use the nearest table entry instead
// of reading past the four-entry tables.
TEST_F(FakeCaptureTest, NoFingerTimesOutAtAnyLevel) {
  Plug(1, false);
  device_->SetScript(sim::vendor_device::PresenceScript().Empty(1000000));
  sensor_->SetTimeout(300);
  struct Case {
    int level, index;
  } cases[] = {{1, 1}, {9, 3}, {-4, 0}};
  for (const Case& c : cases) {
    ExpectNoImage(*sensor_, c.level);
    EXPECT_EQ(sensor_->level_index(), c.index) << c.level;
    EXPECT_EQ(sensor_->fake_counters().analysed_frames, 0) << "an empty sensor is never analysed";
  }
  uint8_t* image = nullptr;
  int level = 1000;
  EXPECT_EQ(sensor_->CaptureWithExtraction(&image, nullptr, nullptr, &level), 0);
  EXPECT_EQ(sensor_->level_index(), 3);
}

// AbortCapture from another thread while the analysis runs beside the
// stream: the capture ends with the thread joined, and AbortCapture only
// returns once it has.
TEST_F(FakeCaptureTest, AbortInTheMiddleEndsWithTheThreadJoined) {
  Plug(1, false);
  platform::Thread aborter;
  std::atomic<bool> aborted{false};
  ASSERT_TRUE(aborter.Start([&](std::stop_token stop) {
    // Abort once the stripes have lain on the sensor for a while, so the
    // analysis has had frames with a finger to extract.
    while (!stop.stop_requested() && device_->Snapshot().frames < 12) {
      platform::SystemClock().SleepMs(5);
    }
    sensor_->AbortCapture();
    aborted = true;
  }));
  ExpectNoImage(*sensor_, 3);
  aborter.Join();
  EXPECT_TRUE(aborted.load());
  EXPECT_FALSE(device_->Snapshot().sensor_on);
}

// The module goes away in the middle of a capture without a timeout: the
// failed frame reads end the capture instead of spinning forever.
TEST_F(FakeCaptureTest, UnplugInTheMiddleEndsWithTheThreadJoined) {
  Plug(1, false);
  sensor_->SetTimeout(0);
  FaultRule unplug =
      FaultRule::OnBulk(sim::camera_module::kFrameEndpoint, FaultKind::kDisconnect);
  unplug.skip = 12;
  bus_->InjectFault(device_id_, unplug);
  ExpectNoImage(*sensor_, 2);
}

// A finger whose frames never reach extraction quality 30 is never taken,
// however long it rests: the capture ends at the timeout.
TEST_F(FakeCaptureTest, QualityNeverReachingThirtyGivesNoImage) {
  // Even stripes: a finger by its presence windows, but no print.
  Plug(1, false);
  sensor_->SetTimeout(1500);
  ExpectNoImage(*sensor_, 1);
  EXPECT_LT(sensor_->last_quality(), 30) << Counts();
}

}  // namespace
}  // namespace sensor::type3
