// Type-4 scenarios where the capture runs beside another thread, on the
// system clock with a module that answers at once: an abort, and an unplug
// in the middle of a capture.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type4/velmora_sensor4.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"

namespace sensor::type4 {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using sim::camera_module::CameraModuleDevice;
using sim::vendor_device::PresenceScript;

// Runs the type-4 sensor against a simulated camera module, on the system clock. Open plugs the
// module into the simulated bus and builds the sensor over the device manager of that bus, so a
// test calls it before it touches device_ or id_. Both tests script an empty sensor, so that the
// capture ends by an abort in one and by the timeout after an unplug in the other.
class Type4ThreadsTest : public ::testing::Test {
 protected:
  std::unique_ptr<CVelmoraSensor4> Open(sim::camera_module::CameraModuleOptions o) {
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight));
    device_ = std::make_shared<CameraModuleDevice>(std::move(prints), std::move(o));
    id_ = bus_->Plug(device_);
    return std::make_unique<CVelmoraSensor4>(0, nullptr, manager_);
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  std::shared_ptr<platform::usb::DeviceManager> manager_ =
      platform::usb::DeviceManager::Create(bus_);
  // Kept here as well as on the bus, so that a test can read the frame count and the sensor switch
  // through Snapshot.
  std::shared_ptr<CameraModuleDevice> device_;
  platform::usb::DeviceId id_ = 0;
};

TEST_F(Type4ThreadsTest, AbortEndsACaptureWithinAFrame) {
  auto o = sim::camera_module::Type4Options();
  o.script = PresenceScript().Empty(1'000'000);
  auto sensor = Open(o);
  sensor->SetTimeout(0);  // only the abort ends it
  // Starts at -1, so the 0 checked after the join can only come from a CaptureImage that returned.
  std::atomic<int> result{-1};
  platform::Thread capture;
  capture.Start([&](std::stop_token) {
    uint8_t* image = nullptr;
    result = sensor->CaptureImage(&image, nullptr, nullptr);
  });
  while (device_->Snapshot().frames < 2) std::this_thread::yield();
  // The wait for two frames makes the abort meet a running capture, not one that has yet to start.
  sensor->AbortCapture();
  capture.Join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(device_->Snapshot().sensor_on);
}

TEST_F(Type4ThreadsTest, UnplugInTheMiddleOfACaptureEndsAtTheTimeout) {
  auto o = sim::camera_module::Type4Options();
  o.script = PresenceScript().Empty(1'000'000);
  auto sensor = Open(o);
  sensor->SetTimeout(300);
  FaultRule unplug = FaultRule::OnBulk(sim::camera_module::kFrameEndpoint, FaultKind::kDisconnect);
  unplug.skip = 3;
  // Injected after Open, so the module opens undisturbed and the fault meets the frame transfers
  // of the capture.
  bus_->InjectFault(id_, unplug);
  uint8_t* image = nullptr;
  EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 0);
  EXPECT_FALSE(sensor->CaptureRunning());
}

}  // namespace
}  // namespace sensor::type4
