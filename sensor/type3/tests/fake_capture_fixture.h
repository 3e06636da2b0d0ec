// The virtual type-3 module on the system clock for fake-finger captures:
// the analysis thread works in real time beside the 50 ms stream.
//
// The scene is made so that which frames the analysis happens to pick (on a
// loaded machine it picks fewer, later ones) cannot change a verdict: the
// finger comes down fully between two frames and then keeps its light, so
// every frame with a finger looks the same but for sensor noise; the
// device's own noise is seeded. A live finger and a fake differ clearly in
// what the verdict uses: the fake's valleys are as bright as the empty
// platen (a live finger's are shaded by the skin above them), its poll byte
// is 0, and its pressure readings rise far less than its area calls for.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type3/velmora_sensor3.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"
#include "sim/fingerprint/fingerprint_generator.h"

namespace sensor::type3 {

namespace fp = sim::fingerprint;

inline fp::Impression Print() {
  fp::GeneratorSettings settings;
  settings.width = kImageWidth;
  settings.height = kImageHeight;
  const fp::FingerprintGenerator generator = fp::FingerprintGenerator::Create(settings).value();
  const fp::MasterPrint master = generator.Master(fp::Random::DeriveSeed(21, 1), std::nullopt);
  fp::Random random(301);
  return generator
      .Impress(master, generator.RandomImpressionParams(master, 0.3, random).value(), 301)
      .value();
}

// Generous: a capture ends as soon as enough frames are analysed, so the
// timeout only matters when something is wrong, and a slow sanitizer build
// on a loaded machine (where one analysis can take seconds) must not turn a
// verdict into "no image". It stays below the test runner's limit, so a
// capture that never ends still reports its counters.
inline constexpr int kFakeCaptureTimeoutMs = 200000;

class FakeCaptureTest : public ::testing::Test {
 protected:
  // `real_print`: a generated print (whose making costs seconds under the
  // sanitizers); otherwise even stripes, for captures that end without an
  // image anyway.
  void Plug(int generation, bool real_print = true) {
    bus_ = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
    device_ = std::make_shared<sim::camera_module::CameraModuleDevice>(
        std::vector<fp::Impression>{
            real_print ? Print() : sim::camera_module::StripedPrint(kImageWidth, kImageHeight)},
        Options(generation));
    device_id_ = bus_->Plug(device_);
    sensor_ = std::make_unique<CVelmoraSensor3>(
        0, nullptr, platform::usb::DeviceManager::Create(bus_), platform::SystemClock());
    sensor_->SetTimeout(kFakeCaptureTimeoutMs);
  }

  static sim::camera_module::CameraModuleOptions Options(int generation) {
    auto options = sim::camera_module::Type3Options();
    // Tuned already (the mark at 34), so captures are not spent on exposure
    // steps; a base whose empty platen reads about 205, inside the tuned
    // range.
    options.eeprom = sim::camera_module::Type3Eeprom(generation, 98);
    const uint8_t tuned[2] = {2, 2};
    options.eeprom->Program(34, tuned);
    options.script = sim::vendor_device::PresenceScript().Empty(2).Hold(1000000);
    options.press_brightening = 0;
    options.seed = 7;
    return options;
  }

  // The counters of the last capture, for failure messages.
  std::string Counts() const {
    const FakeCounters c = sensor_->fake_counters();
    ::testing::Message m;
    m << "noisy " << c.noisy_valley << " dark " << c.dark_block << " gaps " << c.enclosed_gap
      << " stripes " << c.stripe << " density " << c.low_density << " early " << c.early_low_quality
      << " low " << c.low_quality << " frames " << c.analysed_frames << " prev "
      << c.previous_comparisons << " drift " << c.drift << " first " << c.first_comparisons
      << " contact " << c.contact << " pipe " << sensor_->pipe_byte() << " pressure "
      << sensor_->pressure_verdict() << " mass " << sensor_->mass() << " background "
      << sensor_->background_level();
    return m.GetString();
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus_;
  std::shared_ptr<sim::camera_module::CameraModuleDevice> device_;
  platform::usb::DeviceId device_id_ = 0;
  std::unique_ptr<CVelmoraSensor3> sensor_;
};

}  // namespace sensor::type3
