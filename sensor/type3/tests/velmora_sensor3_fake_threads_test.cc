// The analysis thread against the stream, in the ways a fake-finger capture
// ends without an image: the finger never comes, the caller aborts, the
// module is unplugged, the print never reaches extraction quality 30. Each
// ends with -212, the buffer white and the analysis thread joined.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "platform/usb/fault_rule.h"
#include "sensor/type3/tests/fake_capture_fixture.h"
#include "sim/camera_module/test_print.h"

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
  FaultRule unplug = FaultRule::OnBulk(sim::camera_module::kFrameEndpoint, FaultKind::kDisconnect);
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

// The system clock, counting what threads other than the one that made it
// (here: the analysis thread) ask of it.
class AnalysisThreadClock final : public platform::Clock {
 public:
  platform::Millis NowMs() const override {
    if (std::this_thread::get_id() != owner_) ++reads_;
    return platform::SystemClock().NowMs();
  }
  void SleepMs(uint32_t ms) override {
    if (std::this_thread::get_id() != owner_) {
      ++sleeps_;
      if (ms == CVelmoraSensor3::kHistogramRetryPauseMs) ++retry_pauses_;
    }
    platform::SystemClock().SleepMs(ms);
  }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 platform::Millis deadline, const std::function<bool()>& ready) override {
    return platform::SystemClock().WaitUntil(cv, lock, deadline, ready);
  }
  int reads() const { return reads_.load(); }
  int sleeps() const { return sleeps_.load(); }
  int retry_pauses() const { return retry_pauses_.load(); }

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  mutable std::atomic<int> reads_{0};
  std::atomic<int> sleeps_{0};
  std::atomic<int> retry_pauses_{0};
};

// Ridges only in squares around the nine presence windows, the platen white
// elsewhere: a finger by its presence windows, but one grey level holds more
// than 80 % of the image, so the histogram gate refuses every frame.
sim::fingerprint::Impression PatchedPrint() {
  fp::Impression print = sim::camera_module::StripedPrint(kImageWidth, kImageHeight);
  constexpr int kHalf = 16;
  const int centres_x[3] = {65, 130, 195}, centres_y[3] = {85, 170, 255};
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      bool inside = false;
      for (int cy : centres_y) {
        for (int cx : centres_x) inside |= std::abs(x - cx) < kHalf && std::abs(y - cy) < kHalf;
      }
      if (!inside) {
        print.image.at(x, y) = 255;
        print.contact.at(x, y) = 0;
      }
    }
  }
  return print;
}

// A frame refused by the histogram gate is tried again with the next frame;
// until that has come the analysis thread pauses instead of refusing the same
// frame over and over on a busy core. Frames are held back now and then (the
// bus delays a few reads), so without the pause the thread would spin through
// those waits: every pass of its loop reads the clock twice, and only a new
// frame lets a pass go by without a pause. The capture is aborted once the
// analysis has paused twenty times, or has read the clock so often that it
// can only have spun (however slow the build, the count decides, not time).
TEST_F(FakeCaptureTest, AFrameRefusedForItsHistogramIsRetriedAfterAPause) {
  bus_ = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  device_ = std::make_shared<sim::camera_module::CameraModuleDevice>(
      std::vector<fp::Impression>{PatchedPrint()}, Options(1));
  device_id_ = bus_->Plug(device_);
  // Made before the sensor, so it outlives it: the sensor asks it until it is gone.
  AnalysisThreadClock clock;
  CVelmoraSensor3 sensor(0, nullptr, platform::usb::DeviceManager::Create(bus_), clock);
  ASSERT_NE(sensor.open_index(), -1);
  sensor.SetTimeout(kFakeCaptureTimeoutMs);  // a deadlock guard: the abort ends it
  FaultRule held = FaultRule::Delayed(
      FaultRule::OnBulk(sim::camera_module::kFrameEndpoint, FaultKind::kDelay), 150);
  held.skip = 10;
  held.times = -1;
  bus_->InjectFault(device_id_, held);
  constexpr int kPauses = 20, kSpinReads = 5000;
  platform::Thread aborter;
  ASSERT_TRUE(aborter.Start([&](std::stop_token stop) {
    while (!stop.stop_requested() && clock.retry_pauses() < kPauses && clock.reads() < kSpinReads) {
      platform::SystemClock().SleepMs(5);
    }
    sensor.AbortCapture();
  }));
  ExpectNoImage(sensor, 1);
  aborter.Join();
  EXPECT_EQ(sensor.fake_counters().analysed_frames, 0) << "the gate let a frame through";
  EXPECT_GT(clock.retry_pauses(), 0) << "no frame with a finger reached the gate";
  const int frames = static_cast<int>(device_->Snapshot().frames);
  EXPECT_LE(clock.reads(), 2 * (clock.sleeps() + frames + 2))
      << "the analysis thread spun: " << clock.sleeps() << " pauses, " << frames << " frames";
}

}  // namespace
}  // namespace sensor::type3
