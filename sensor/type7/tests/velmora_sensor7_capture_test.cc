// The type-7 model's capture flow against the virtual type-7 scanner on a simulated bus, checked
// through the bus's request log. The device and the transport's capture thread run on the system
// clock (the device answers at once); the model's clock is a fake one where a test is about its
// timeout, so 5 s cost nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/thread.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type7/frame_geometry.h"
#include "sensor/type7/velmora_sensor7.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type7/type7_device.h"

namespace sensor::type7 {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using platform::usb::RequestKind;
using sim::vendor_device::PresenceScript;

// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
constexpr int kGenerousTimeoutMs = 240'000;

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

const sim::fingerprint::Impression& Print() {
  static const auto print = sim::frame_pair::GeneratedPrint(kImageWidth, kImageHeight, 77);
  return *print;
}

double Mean(const uint8_t* image, size_t size) {
  double sum = 0;
  for (size_t i = 0; i < size; ++i) sum += image[i];
  return sum / static_cast<double>(size);
}

class CaptureFlowTest : public ::testing::Test {
 protected:
  // Plugs a device with `script` and opens the model on it; `model_clock` measures the capture
  // timeout.
  void Open(PresenceScript script, platform::Clock& model_clock = platform::SystemClock()) {
    sim::type7::FramePairConfig config = sim::type7::Type7Config();
    config.script = std::move(script);
    device_ = std::make_shared<sim::type7::Type7Device>(Print(), std::move(config),
                                                        platform::SystemClock());
    id_ = bus_->Plug(device_);
    auto transport = std::make_unique<transport::CDkU700>(
        nullptr, platform::usb::DeviceManager::Create(bus_), platform::SystemClock());
    transport_ = transport.get();
    sensor_ = std::make_unique<CVelmoraSensor7>(0, std::move(transport), model_clock);
    ASSERT_EQ(sensor_->open_index(), 0);
  }

  // Control requests with code `request` in the log since the last ClearRequests.
  int Count(uint8_t request) const {
    int n = 0;
    for (const auto& r : bus_->Requests())
      if (r.kind == RequestKind::kControl && r.setup.request == request) ++n;
    return n;
  }
  // Sensor-flag values (0xC2) sent since the last ClearRequests.
  std::vector<uint8_t> FlagWrites() const {
    std::vector<uint8_t> flags;
    for (const auto& r : bus_->Requests())
      if (r.kind == RequestKind::kControl && r.setup.request == 0xC2 && !r.data.empty())
        flags.push_back(r.data[0]);
    return flags;
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  std::shared_ptr<sim::type7::Type7Device> device_;
  platform::usb::DeviceId id_{};
  transport::CDkU700* transport_ = nullptr;
  std::unique_ptr<CVelmoraSensor7> sensor_;
};

TEST_F(CaptureFlowTest, EmptySensorThenPressGivesAFingerImage) {
  Open(sim::frame_pair::PlacementScript({.empty = 6}));
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  EXPECT_EQ(sensor_->IsFingerOn(), 0) << "nothing on the sensor yet";
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(width, kImageWidth);
  EXPECT_EQ(height, kImageHeight);
  int count = 0;
  double brightness = 0;
  EXPECT_EQ(sensor_->MeasureFingerPresence(image, &count, &brightness), 1) << count;
  EXPECT_LT(Mean(image, kImageSize), 250.0) << "a finger image, not a blank one";
  EXPECT_TRUE(sensor_->background_taken()) << "the empty start frame became the background";
  EXPECT_FALSE(sensor_->CaptureRunning()) << "the done event is signalled";
  EXPECT_EQ(sensor_->IsFingerOn(), 1) << "the finger stays";
}

}  // namespace
}  // namespace sensor::type7
