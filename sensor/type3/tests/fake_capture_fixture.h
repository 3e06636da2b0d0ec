// The virtual type-3 module on the system clock for fake-finger captures:
// the analysis thread works in real time beside the 50 ms stream.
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
  return generator.Impress(master, generator.RandomImpressionParams(master, 0.3, random).value(), 301)
      .value();
}

class FakeCaptureTest : public ::testing::Test {
 protected:
  FakeCaptureTest()
      : bus_(std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock())),
        device_(std::make_shared<sim::camera_module::CameraModuleDevice>(
            std::vector<fp::Impression>{Print()}, Options())) {
    bus_->Plug(device_);
    sensor_ = std::make_unique<CVelmoraSensor3>(0, nullptr, platform::usb::DeviceManager::Create(bus_),
                                                platform::SystemClock());
    sensor_->SetTimeout(8000);
  }

  static sim::camera_module::CameraModuleOptions Options() {
    auto options = sim::camera_module::Type3Options();
    // Tuned already, so captures are not spent on exposure steps.
    options.eeprom = sim::camera_module::Type3Eeprom();
    const uint8_t tuned[2] = {2, 2};
    options.eeprom->Program(34, tuned);
    // A finger that keeps its light once down, so which frames the analysis
    // happens to pick on a loaded machine does not change the verdict.
    options.press_brightening = 0;
    return options;
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus_;
  std::shared_ptr<sim::camera_module::CameraModuleDevice> device_;
  std::unique_ptr<CVelmoraSensor3> sensor_;
};

}  // namespace sensor::type3
