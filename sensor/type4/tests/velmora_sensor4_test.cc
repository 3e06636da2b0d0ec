// The type-4 model on the virtual camera module (fake clock): calibration
// read at opening, captures, the exposure loop, the image-change rule, raw
// frames, finger tests, device-memory results and operations without a
// device.
#include "sensor/type4/velmora_sensor4.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"

namespace sensor::type4 {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using sim::camera_module::CameraModuleDevice;
using sim::camera_module::CameraModuleOptions;
using sim::camera_module::Type4Options;
using sim::vendor_device::EepromImage;
using sim::vendor_device::PresenceScript;

class Type4ModelTest : public ::testing::Test {
 protected:
  std::unique_ptr<CVelmoraSensor4> Open(CameraModuleOptions o = Type4Options()) {
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight));
    // A second finger, for tests that change fingers on the sensor (SetPrint(1)).
    prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight, 12));
    device_ = std::make_shared<CameraModuleDevice>(std::move(prints), std::move(o));
    id_ = bus_->Plug(device_);
    auto sensor = std::make_unique<CVelmoraSensor4>(0, nullptr, manager_, clock_);
    sensor->SetTimeout(3000);
    return sensor;
  }
  void Close(std::unique_ptr<CVelmoraSensor4>& sensor) {
    sensor.reset();
    bus_->Unplug(id_);
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<platform::usb::DeviceManager> manager_ =
      platform::usb::DeviceManager::Create(bus_);
  std::shared_ptr<CameraModuleDevice> device_;
  platform::usb::DeviceId id_ = 0;
};

TEST_F(Type4ModelTest, OpeningReadsTheCalibration) {
  struct Case {
    std::optional<EepromImage> eeprom;
    bool calibrated;
    int default_exposure;
  };
  const Case cases[] = {
      {sim::camera_module::Type4Eeprom(230, 319, 7), true, 195},
      {sim::camera_module::Type4Eeprom(256, 319, 7), true, 216},
      {sim::camera_module::Type4Eeprom(100, 319, 7), true, 184},
      {EepromImage::Blank(), false, 190},
  };
  for (const Case& c : cases) {
    auto o = Type4Options();
    o.eeprom = c.eeprom;
    auto sensor = Open(o);
    EXPECT_EQ(sensor->device_index(), 0);
    EXPECT_EQ(sensor->calibrated(), c.calibrated);
    EXPECT_EQ(sensor->default_exposure(), c.default_exposure);
    if (c.calibrated) {
      EXPECT_EQ(sensor->calibration_value(2), 7);
    }
    // The first capture starts from the default exposure.
    ASSERT_EQ(sensor->StartStreaming(), 1);
    EXPECT_EQ(device_->Snapshot().exposure, static_cast<uint32_t>(c.default_exposure));
    EXPECT_EQ(device_->Snapshot().gain, 60);
    sensor->StopStreaming(0);
    Close(sensor);
  }
}

// A link-speed answer other than 0 or 1 (a device answering nonsense while
// the object opens) would fail every frame read for the object's whole life:
// the open is refused, and a fresh open of a sane device captures.
TEST_F(Type4ModelTest, AnUnknownLinkAnswerRefusesTheOpen) {
  for (uint8_t answer : {uint8_t{2}, uint8_t{0x5A}, uint8_t{0}, uint8_t{1}}) {
    auto o = Type4Options();
    o.link_speed = answer;
    auto sensor = Open(o);
    const bool known = answer <= 1;
    EXPECT_EQ(sensor->device_index(), known ? 0 : -1) << int{answer};
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    EXPECT_EQ(sensor->CaptureImage(&image, &width, &height), known ? 1 : 0) << int{answer};
    Close(sensor);
  }
}

// Control requests that hang: the capture ends once its time is up, one
// request's timeout later at most, without fifty frame-request retries each
// waiting out its timeout, and sends no sensor-off request to a device that
// is not answering. The exposure written in part is written again later.
TEST_F(Type4ModelTest, HangingRequestsCostTheCaptureOneTimeoutAtMost) {
  auto sensor = Open();
  constexpr int kTimeoutMs = 10'000;
  ASSERT_EQ(sensor->SetTimeout(kTimeoutMs), 0);
  platform::usb::FaultRule hang;
  hang.kind = platform::usb::RequestKind::kControl;
  hang.fault = platform::usb::FaultKind::kTimeout;
  hang.times = -1;
  bus_->InjectFault(id_, hang);
  const uint64_t requests = bus_->TotalRequests();
  const platform::Millis start = clock_.NowMs();
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  EXPECT_EQ(sensor->CaptureImage(&image, &width, &height), 0);
  // Exposure, sensor on and one frame request: one 5 s timeout each.
  EXPECT_LE(clock_.NowMs() - start, static_cast<platform::Millis>(kTimeoutMs) + 5'000);
  EXPECT_LE(bus_->TotalRequests() - requests, 3u);
  EXPECT_FALSE(sensor->CaptureRunning());

  bus_->ClearFaults();
  ASSERT_EQ(sensor->CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(device_->Snapshot().exposure, static_cast<uint32_t>(sensor->default_exposure()));
  EXPECT_FALSE(device_->Snapshot().sensor_on);
}

TEST_F(Type4ModelTest, CapturesWithEitherCorrection) {
  for (bool calibrated : {true, false}) {
    auto o = Type4Options();
    if (!calibrated) o.eeprom = EepromImage::Blank();
    auto sensor = Open(o);
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(sensor->CaptureImage(&image, &width, &height), 1) << calibrated;
    EXPECT_EQ(width, kImageWidth);
    EXPECT_EQ(height, kImageHeight);
    EXPECT_FALSE(device_->Snapshot().sensor_on);
    EXPECT_EQ(sensor->MeasureFingerPresence(image, nullptr, nullptr), 1) << calibrated;
    Close(sensor);
  }
}

TEST_F(Type4ModelTest, ExposureLoopSettlesADimOrBrightScene) {
  struct Case {
    double light;
    int direction;  // of the exposure change
  };
  for (const Case& c : {Case{0.55, +1}, Case{1.9, -1}}) {
    auto o = Type4Options();
    o.light = c.light;
    auto sensor = Open(o);
    uint8_t* image = nullptr;
    ASSERT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 1) << c.light;
    const int exposure = static_cast<int>(device_->Snapshot().exposure);
    EXPECT_EQ(exposure > 195 ? 1 : exposure < 195 ? -1 : 0, c.direction) << c.light;
    EXPECT_EQ(sensor->exposure_state().exposure, exposure);
    Close(sensor);
  }
}

TEST_F(Type4ModelTest, UnmovedFingerGivesNoSecondCapture) {
  for (bool moved : {true, false}) {
    auto o = Type4Options();
    o.new_impression_each_capture = moved;
    // Frames come at the module's rate, so the capture's time runs out.
    o.frame_period_ms = 100;
    auto sensor = Open(o);
    uint8_t* image = nullptr;
    ASSERT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 1) << moved;
    if (!moved) sensor->SetTimeout(300);  // only the time can end this one
    EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), moved ? 1 : 0) << moved;
    Close(sensor);
  }
}

// An application captures one finger, then previews the next until it is
// flagged, stops the preview and captures while that finger still rests:
// the capture is a new one, as it is without the preview. The change test
// compares with the scanner's last single capture only, never with a frame
// the preview handed out.
TEST_F(Type4ModelTest, APreviewOfTheRestingFingerLeavesTheCaptureItsOwn) {
  auto o = Type4Options();
  o.new_impression_each_capture = false;
  o.serial = "CM-PREVIEWED-4";  // a memory of its own
  auto sensor = Open(o);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor->CaptureImage(&image, &width, &height), 1) << "the first finger";
  device_->SetPrint(1);
  sensor->SetCaptureMode(kCaptureModeStreaming);
  ASSERT_EQ(sensor->StartStreaming(), 1);
  int finger = 0, frames = 0, stop = 0;
  while (finger == 0 && stop == 0 && frames < 200) {
    int flag = 0;
    (void)sensor->StreamFrameToHandOut(&image, nullptr, &width, &height, &finger, &flag, &stop);
    ++frames;
  }
  ASSERT_NE(finger, 0) << "the preview never flagged the finger, of " << frames << " frames";
  sensor->ReleaseStreamBuffers();
  (void)sensor->StopStreaming(1);

  sensor->SetCaptureMode(kCaptureModeSingle);
  EXPECT_EQ(sensor->CaptureImage(&image, &width, &height), 1)
      << "the resting finger was not captured after the preview";
  Close(sensor);
}

TEST_F(Type4ModelTest, EmptySensorTimesOutAndFingerTestsFollowTheScript) {
  auto o = Type4Options();
  o.script = PresenceScript().Empty(1'000'000);
  o.frame_period_ms = 100;
  auto sensor = Open(o);
  sensor->SetTimeout(300);
  uint8_t* image = nullptr;
  EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 0);
  EXPECT_EQ(sensor->IsFingerOn(), 0);
  std::vector<uint8_t> frame(kFrameBytes);
  EXPECT_EQ(sensor->CaptureRawFrame(frame.data(), nullptr, nullptr), 1);
  Close(sensor);

  o.script = PresenceScript().Hold(1'000'000);
  o.frame_period_ms = 0;
  sensor = Open(o);
  EXPECT_EQ(sensor->IsFingerOn(), 1);
  const uint64_t before = device_->Snapshot().frames;
  int width = 0, height = 0;
  EXPECT_EQ(sensor->CaptureRawFrame(frame.data(), &width, &height), 0) << "30 frames with a finger";
  EXPECT_EQ(device_->Snapshot().frames - before, 30u);
  EXPECT_EQ(width, 640);
  // The de-interlaced frame: 2 x 2 blocks of the inverted picture.
  const std::vector<uint8_t> last = device_->LastPixels();
  EXPECT_EQ(frame[0], 255 - last[1]);
  EXPECT_EQ(frame[kFrameWidth + 1], 255 - last[1]);
}

TEST_F(Type4ModelTest, SensitivityTables) {
  auto sensor = Open();
  EXPECT_EQ(sensor->GetSensitivity(), 7);
  EXPECT_EQ(LevelsFor(7).flat_allowed, 7);
  EXPECT_EQ(LevelsFor(7).settle_frames, 3);
  EXPECT_EQ(LevelsFor(0).settle_frames, 6);
  EXPECT_EQ(sensor->SetSensitivity(8), 0);
  EXPECT_EQ(sensor->GetSensitivity(), 7);
  // Presence thresholds 5 windows and 60 at level 7: five textured windows.
  std::vector<uint8_t> image(kImageBytes, 200);
  for (int y = 0; y < 176; ++y) {
    for (int x = 0; x < kImageWidth; ++x) image[y * kImageWidth + x] = (x / 2) % 2 ? 216 : 200;
  }
  int count = 0;
  EXPECT_EQ(sensor->MeasureFingerPresence(image.data(), &count, nullptr), 1);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(sensor->SetSensitivity(0), 1);
  EXPECT_EQ(sensor->MeasureFingerPresence(image.data(), &count, nullptr), 0);
}

TEST_F(Type4ModelTest, DeviceMemoryResultsFollowTheTransfers) {
  auto sensor = Open();
  char serial[32] = {};
  ASSERT_EQ(sensor->ReadSerial(serial, sizeof serial), 1);
  EXPECT_STREQ(serial, "TQ4-0001");
  bus_->InjectFault(id_, FaultRule::OnControl(0xC9, FaultKind::kStall));
  EXPECT_EQ(sensor->ReadSerial(serial, sizeof serial), 0);
  uint8_t block[32] = {'X'};
  EXPECT_EQ(sensor->WriteIdBlock(block), 1);
  bus_->InjectFault(id_, FaultRule::OnControl(0xC8, FaultKind::kStall));
  EXPECT_EQ(sensor->WriteIdBlock(block), 0);
}

TEST_F(Type4ModelTest, FailedCalibrationReadLeavesTheModuleUncalibrated) {
  // A calibrated module whose EEPROM read fails on the mark (first read) or on
  // the first, a middle or the last calibration byte (the mark takes two
  // reads): zeros taken for calibration values would push every capture to
  // the lowest exposure and a wrong geometry for the object's whole life.
  for (const int skip : {0, 2, 4, 7}) {
    SCOPED_TRACE(skip);
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight));
    device_ = std::make_shared<CameraModuleDevice>(std::move(prints), Type4Options());
    id_ = bus_->Plug(device_);
    auto rule = FaultRule::OnControl(0xD9, FaultKind::kStall);
    rule.skip = skip;
    bus_->InjectFault(id_, rule);
    auto sensor = std::make_unique<CVelmoraSensor4>(0, nullptr, manager_, clock_);
    EXPECT_EQ(sensor->device_index(), 0);
    EXPECT_FALSE(sensor->calibrated());
    EXPECT_EQ(sensor->default_exposure(), 190);
    Close(sensor);
  }
}

TEST_F(Type4ModelTest, WithoutDeviceEverythingFails) {
  CVelmoraSensor4 sensor(0, nullptr, manager_, clock_);
  EXPECT_EQ(sensor.device_index(), -1);
  uint8_t* image = nullptr;
  std::vector<uint8_t> frame(kFrameBytes);
  char serial[32];
  uint8_t block[32] = {};
  EXPECT_EQ(sensor.CaptureImage(&image, nullptr, nullptr), 0);
  EXPECT_EQ(sensor.CaptureRawFrame(frame.data(), nullptr, nullptr), 0);
  EXPECT_EQ(sensor.IsFingerOn(), 0);
  EXPECT_EQ(sensor.ReadSerial(serial, 32), 0);
  EXPECT_EQ(sensor.WriteDeviceInfo(block, 2), 0);
  EXPECT_FALSE(sensor.CaptureRunning());
}

}  // namespace
}  // namespace sensor::type4
