// Type-2 scenarios where device, transfer and capture threads run beside
// each other, on the system clock with a module that answers at once: the
// full-speed link (both pipes read at once), an abort from another thread,
// and an unplug in the middle of a capture.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/thread.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type2/velmora_sensor2.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"

namespace sensor::type2 {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using sim::camera_module::CameraModuleDevice;
using sim::vendor_device::PresenceScript;

// Every test gets its own bus, and the model runs on the system clock here, so a capture that
// waits for its timeout costs real time.
class Type2ThreadsTest : public ::testing::Test {
 protected:
  // Plugs the module in before building the model, because the constructor already looks for the
  // device at index 0. No timeout is set here: each test picks the one that suits how its capture
  // should end.
  std::unique_ptr<CVelmoraSensor2> Open(sim::camera_module::CameraModuleOptions o) {
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight));
    device_ = std::make_shared<CameraModuleDevice>(std::move(prints), std::move(o));
    id_ = bus_->Plug(device_);
    return std::make_unique<CVelmoraSensor2>(0, nullptr, manager_);
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  // Must stay declared after bus_: members are initialised in declaration order, and this
  // initialiser reads bus_.
  std::shared_ptr<platform::usb::DeviceManager> manager_ =
      platform::usb::DeviceManager::Create(bus_);
  std::shared_ptr<CameraModuleDevice> device_;
  platform::usb::DeviceId id_ = 0;
};

TEST_F(Type2ThreadsTest, FullSpeedModuleCapturesOnTwoPipes) {
  auto o = sim::camera_module::Type2Options();
  o.link_speed = 0;
  auto sensor = Open(o);
  sensor->SetTimeout(60'000);
  // Shows that the model took the link for full speed; a high-speed one would give 380000.
  EXPECT_EQ(sensor->exposure(), 100000);
  uint8_t* image = nullptr;
  EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 1);
}

TEST_F(Type2ThreadsTest, Windows9xModelCapturesOverTheEzusbFiles) {
  // Full speed: both reader threads run (one-pipe reads are the transport
  // tests' business).
  for (uint8_t speed : {uint8_t{0}}) {
    auto o = sim::camera_module::Type2Options();
    o.ezusb = true;
    o.link_speed = speed;
    // Open() has no way to pass the windows9x flag, so the module is plugged in and the model
    // built by hand.
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight));
    device_ = std::make_shared<CameraModuleDevice>(std::move(prints), std::move(o));
    id_ = bus_->Plug(device_);
    CVelmoraSensor2 sensor(0, nullptr, manager_, platform::SystemClock(), /*windows9x=*/true);
    ASSERT_EQ(sensor.device_index(), 0) << int(speed);
    sensor.SetTimeout(60'000);
    // With windows9x set the exposure is 100000 at either link speed, so this value checks the
    // driver choice and not the speed.
    EXPECT_EQ(sensor.exposure(), 100000);
    uint8_t* image = nullptr;
    EXPECT_EQ(sensor.CaptureImage(&image, nullptr, nullptr), 1) << int(speed);
    const uint8_t info[2] = {1, 2};
    // EzUsbLink answers 0 itself, without a transfer.
    EXPECT_EQ(sensor.WriteDeviceInfo(info, 2), 0) << "no such request behind this driver";
    bus_->Unplug(id_);
  }
}

TEST_F(Type2ThreadsTest, AbortEndsACaptureWithinAFrame) {
  auto o = sim::camera_module::Type2Options();
  o.script = PresenceScript().Empty(1'000'000);
  auto sensor = Open(o);
  sensor->SetTimeout(0);  // only the abort ends it
  // Written by the capture thread and read by the test; -1 stands for a capture that has not
  // returned, distinct from the 0 expected below.
  std::atomic<int> result{-1};
  platform::Thread capture;
  capture.Start([&](std::stop_token) {
    uint8_t* image = nullptr;
    result = sensor->CaptureImage(&image, nullptr, nullptr);
  });
  while (device_->Snapshot().frames < 2) std::this_thread::yield();
  // By now two frames have been delivered, so the abort meets a capture that is already reading
  // instead of one still starting.
  sensor->AbortCapture();
  // The capture thread uses sensor and result by reference, so it has to end before either is
  // checked or destroyed.
  capture.Join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(device_->Snapshot().sensor_on);
}

TEST_F(Type2ThreadsTest, UnplugInTheMiddleOfACaptureEndsAtTheTimeout) {
  auto o = sim::camera_module::Type2Options();
  o.script = PresenceScript().Empty(1'000'000);
  auto sensor = Open(o);
  sensor->SetTimeout(300);
  FaultRule unplug = FaultRule::OnBulk(sim::camera_module::kType2FirstPipe, FaultKind::kDisconnect);
  // Lets two transfers on the pipe through first, so the module disappears during the capture and
  // not at its first read.
  unplug.skip = 2;
  bus_->InjectFault(id_, unplug);
  uint8_t* image = nullptr;
  EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 0);
  EXPECT_FALSE(sensor->CaptureRunning());
}

}  // namespace
}  // namespace sensor::type2
