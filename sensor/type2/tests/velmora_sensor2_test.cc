// The type-2 model on the virtual camera module (fake clock): opening,
// captures and the image-change rule, brightness requests, raw frames,
// finger tests, the device-memory results and operations without a device.
#include "sensor/type2/velmora_sensor2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"

namespace sensor::type2 {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using sim::camera_module::CameraModuleDevice;
using sim::camera_module::CameraModuleOptions;
using sim::vendor_device::PresenceScript;

class Type2ModelTest : public ::testing::Test {
 protected:
  std::unique_ptr<CVelmoraSensor2> Open(
      CameraModuleOptions o = sim::camera_module::Type2Options()) {
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight));
    // A second finger, for tests that change fingers on the sensor (SetPrint(1)).
    prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight, 12));
    device_ = std::make_shared<CameraModuleDevice>(std::move(prints), std::move(o));
    id_ = bus_->Plug(device_);
    auto sensor = std::make_unique<CVelmoraSensor2>(0, nullptr, manager_, clock_);
    sensor->SetTimeout(1000);
    return sensor;
  }
  // Last value written to `reg` in the device's register log.
  int LastWrite(uint16_t reg) const {
    int value = -1;
    for (const auto& w : device_->Snapshot().register_log) {
      if (w.address == reg) value = w.value;
    }
    return value;
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<platform::usb::DeviceManager> manager_ =
      platform::usb::DeviceManager::Create(bus_);
  std::shared_ptr<CameraModuleDevice> device_;
  platform::usb::DeviceId id_ = 0;
};

TEST_F(Type2ModelTest, OpeningReadsTheModuleVariant) {
  auto plain = Open();
  EXPECT_EQ(plain->device_index(), 0);
  EXPECT_FALSE(plain->vuz400e());
  plain.reset();
  bus_->Unplug(id_);
  auto o = sim::camera_module::Type2Options();
  o.model_text = "VuZ400E";
  auto variant = Open(o);
  EXPECT_TRUE(variant->vuz400e());
}

TEST_F(Type2ModelTest, CaptureGivesTheCorrectedPrintAndSwitchesTheSensorOff) {
  auto sensor = Open();
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor->CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(width, kImageWidth);
  EXPECT_EQ(height, kImageHeight);
  EXPECT_FALSE(device_->Snapshot().sensor_on);
  // The stripes come back dark on light inside the keystone's reach.
  int count = 0;
  double measure = 0;
  EXPECT_EQ(sensor->MeasureFingerPresence(image, &count, &measure), 1);
  EXPECT_EQ(count, 9);
  EXPECT_FALSE(sensor->CaptureRunning());
}

// A finger left where it was is no second capture, and the rule holds for
// the scanner: a new object (the scanner opened anew) checks its first
// capture against the last image handed out for the scanner too, and so
// refuses a frozen sensor's repeat of it, also when the scanner was plugged
// in again and sits at a new path.
TEST_F(Type2ModelTest, UnmovedFingerGivesNoSecondCapture) {
  struct Case {
    const char* why;
    bool moved;       // a new impression at every capture
    bool new_object;  // the second capture on a new object
    bool frozen;      // the sensor froze after the first capture
    bool replugged;   // pulled out and plugged in again before the new object
    int expected;
  } cases[] = {
      {"a new impression", true, false, false, false, 1},
      {"the finger left where it was", false, false, false, false, 0},
      {"a new impression, the scanner opened anew", true, true, false, false, 1},
      {"the finger left where it was, the scanner opened anew", false, true, false, false, 0},
      {"a frozen sensor, the scanner opened anew", true, true, true, false, 0},
      {"a frozen sensor, plugged in again at a new path", true, true, true, true, 0},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto o = sim::camera_module::Type2Options();
    o.new_impression_each_capture = c.moved;
    o.serial = "CM-UNMOVED-" + std::to_string(++serial);  // a memory of its own
    auto sensor = Open(o);
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(sensor->CaptureImage(&image, &width, &height), 1);
    if (c.frozen) device_->FreezeSensor(true);
    std::shared_ptr<CameraModuleDevice> twin;
    platform::usb::DeviceId twin_id = 0;
    if (c.new_object) {
      const std::string path = sensor->GetDevicePath();
      sensor.reset();
      int index = 0;
      if (c.replugged) {
        // A module of the same serial arrives first and takes the old path.
        bus_->Unplug(id_);
        std::vector<sim::fingerprint::Impression> prints;
        prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight));
        twin = std::make_shared<CameraModuleDevice>(std::move(prints), o);
        twin_id = bus_->Plug(twin);
        id_ = bus_->Plug(device_);
        index = 1;
      }
      sensor = std::make_unique<CVelmoraSensor2>(index, nullptr, manager_, clock_);
      if (c.replugged) {
        ASSERT_NE(sensor->GetDevicePath(), path);
      }
    }
    sensor->SetTimeout(c.expected == 1 ? 1000 : 300);  // a refused one ends at its timeout
    const platform::Millis before = clock_.NowMs();
    EXPECT_EQ(sensor->CaptureImage(&image, &width, &height), c.expected);
    if (c.expected == 0) {
      EXPECT_GE(clock_.NowMs() - before, 300u) << "kept reading until the timeout";
    }
    sensor.reset();
    bus_->Unplug(id_);
    if (twin) bus_->Unplug(twin_id);
  }
}

// An application captures one finger, then previews the next until it is
// flagged, stops the preview and captures while that finger still rests:
// the capture is a new one, as it is without the preview. The change test
// compares with the scanner's last single capture only, never with a frame
// the preview handed out.
TEST_F(Type2ModelTest, APreviewOfTheRestingFingerLeavesTheCaptureItsOwn) {
  auto o = sim::camera_module::Type2Options();
  o.new_impression_each_capture = false;
  o.serial = "CM-PREVIEWED";  // a memory of its own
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
}

TEST_F(Type2ModelTest, EmptySensorTimesOut) {
  auto o = sim::camera_module::Type2Options();
  o.script = PresenceScript().Empty(1000);
  auto sensor = Open(o);
  uint8_t* image = nullptr;
  EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 0);
  EXPECT_EQ(sensor->IsFingerOn(), 0);
}

TEST_F(Type2ModelTest, BrightnessIsSentWhenTheCaptureStarts) {
  auto sensor = Open();
  EXPECT_EQ(sensor->SetBrightness(255), 1);
  EXPECT_EQ(sensor->brightness_register(), 22);
  EXPECT_EQ(sensor->exposure(), 380000);
  EXPECT_EQ(sensor->SetBrightness(256), 0);
  EXPECT_EQ(sensor->SetBrightness(-1), 0);
  EXPECT_EQ(sensor->GetBrightness(), 255);
  ASSERT_EQ(sensor->StartStreaming(), 1);
  EXPECT_EQ(device_->Snapshot().exposure, 380000u);
  EXPECT_EQ(LastWrite(48), 22);
  EXPECT_EQ(LastWrite(49), 16);
  EXPECT_TRUE(device_->Snapshot().sensor_on);
  EXPECT_EQ(sensor->StopStreaming(0), 1);
  EXPECT_FALSE(device_->Snapshot().sensor_on);
}

TEST_F(Type2ModelTest, SensitivityOutsideTheTableChangesNothing) {
  auto sensor = Open();
  EXPECT_EQ(sensor->SetSensitivity(2), 1);
  EXPECT_EQ(sensor->SetSensitivity(8), 0);
  EXPECT_EQ(sensor->GetSensitivity(), 2);
}

TEST_F(Type2ModelTest, RawFrameEndsOnAnEmptyFrameOrAfterThirtyFingers) {
  for (bool finger : {false, true}) {
    auto o = sim::camera_module::Type2Options();
    o.script = finger ? PresenceScript().Hold(1000) : PresenceScript().Empty(1000);
    auto sensor = Open(o);
    std::vector<uint8_t> frame(kFrameBytes);
    int width = 0, height = 0;
    const uint64_t before = device_->Snapshot().frames;
    EXPECT_EQ(sensor->CaptureRawFrame(frame.data(), &width, &height), finger ? 0 : 1);
    EXPECT_EQ(device_->Snapshot().frames - before, finger ? 30u : 1u);
    EXPECT_EQ(frame, device_->LastPixels());
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(sensor->IsFingerOn(), finger ? 1 : 0);
    sensor.reset();
    bus_->Unplug(id_);
  }
}

TEST_F(Type2ModelTest, DeviceMemoryResultsFollowTheTransfers) {
  auto sensor = Open();
  char serial[32] = {};
  ASSERT_EQ(sensor->ReadSerial(serial, sizeof serial), 1);
  EXPECT_STREQ(serial, "TQ2-0001");
  uint8_t block[32] = {'N', 'E', 'W'};
  EXPECT_EQ(sensor->WriteIdBlock(block), 1);
  const uint8_t info[2] = {0x05, 0x06};
  EXPECT_EQ(sensor->WriteDeviceInfo(info, 2), 1);
  uint8_t back[2] = {};
  EXPECT_EQ(sensor->ReadDeviceInfo(back, 2), 1);
  EXPECT_EQ(back[1], 0x06);
  // Failed transfers are failures, not successes with a buffer given.
  bus_->InjectFault(id_, FaultRule::OnControl(0xC9, FaultKind::kStall));
  EXPECT_EQ(sensor->ReadSerial(serial, sizeof serial), 0);
  bus_->InjectFault(id_, FaultRule::OnControl(0xC8, FaultKind::kStall));
  EXPECT_EQ(sensor->WriteIdBlock(block), 0);
  bus_->InjectFault(id_, FaultRule::OnControl(0xD5, FaultKind::kStall));
  EXPECT_EQ(sensor->WriteDeviceInfo(info, 2), 0);
  bus_->InjectFault(id_, FaultRule::OnControl(0xC7, FaultKind::kStall));
  EXPECT_EQ(sensor->ReadDeviceInfo(back, 2), 0);
}

TEST_F(Type2ModelTest, WithoutDeviceEverythingFails) {
  CVelmoraSensor2 sensor(0, nullptr, manager_, clock_);
  EXPECT_EQ(sensor.device_index(), -1);
  uint8_t* image = nullptr;
  std::vector<uint8_t> frame(kFrameBytes);
  char serial[32];
  uint8_t block[32] = {};
  EXPECT_EQ(sensor.CaptureImage(&image, nullptr, nullptr), 0);
  EXPECT_EQ(sensor.CaptureRawFrame(frame.data(), nullptr, nullptr), 0);
  EXPECT_EQ(sensor.IsFingerOn(), 0);
  EXPECT_EQ(sensor.StartStreaming(), 0);
  EXPECT_EQ(sensor.ReadSerial(serial, 32), 0);
  EXPECT_EQ(sensor.WriteIdBlock(block), 0);
  EXPECT_EQ(sensor.ReadDeviceInfo(block, 2), 0);
  EXPECT_FALSE(sensor.CaptureRunning());
}

// The module is prepared again before every capture, finger test and raw
// frame; a request of that preparation it refuses fails the operation before
// the sensor is switched on or a frame is read.
TEST_F(Type2ModelTest, RefusedPreparationFailsTheCapture) {
  struct Case {
    const char* what;
    uint8_t request;
  };
  const Case cases[] = {{"request D3", 0xD3}, {"request CD", 0xCD},     {"sensor off", 0xC2},
                        {"request CB", 0xCB}, {"register write", 0xC3}, {"window", 0xD4}};
  for (const Case& c : cases) {
    auto o = sim::camera_module::Type2Options();
    o.script = PresenceScript().Hold(100000);
    auto sensor = Open(o);
    const auto refuse = [&] {
      bus_->InjectFault(id_, FaultRule::OnControl(c.request, FaultKind::kStall));
    };
    const uint64_t frames = device_->Snapshot().frames;
    refuse();
    EXPECT_EQ(sensor->StartStreaming(), 0) << c.what;
    EXPECT_FALSE(device_->Snapshot().sensor_on) << c.what;
    sensor->StopStreaming(0);
    refuse();
    EXPECT_EQ(sensor->IsFingerOn(), 0) << c.what;
    std::vector<uint8_t> frame(kFrameBytes);
    refuse();
    EXPECT_EQ(sensor->CaptureRawFrame(frame.data(), nullptr, nullptr), 0) << c.what;
    EXPECT_EQ(device_->Snapshot().frames, frames) << c.what << ": no frame read";
    EXPECT_EQ(sensor->IsFingerOn(), 1) << c.what << " taken again";
    sensor.reset();
    bus_->Unplug(id_);
  }
}

}  // namespace
}  // namespace sensor::type2
