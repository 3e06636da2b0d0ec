#include "sensor/type5/dk_u600_transport.h"

#include <utility>

namespace sensor::type5 {
namespace {

transport::frame_pair::SensorSettingsPair ToPair(const SensorSettingPair& p) {
  return {static_cast<uint16_t>(p.value), static_cast<uint8_t>(p.byte)};
}

}  // namespace

void DkU600Transport::ApplySensorSettings(const SensorSettingPairs& pairs) {
  // The settings block lists the pairs as multi-exposure, working, fifth, third, fourth and
  // reference; the transport sends them from its own fields with the next settings request.
  device_->multi_exposure_pair() = ToPair(pairs[0]);
  auto& settings = device_->settings();
  settings.working = ToPair(pairs[1]);
  settings.fifth = ToPair(pairs[2]);
  settings.third = ToPair(pairs[3]);
  settings.fourth = ToPair(pairs[4]);
  settings.reference = ToPair(pairs[5]);
}

std::unique_ptr<CVelmoraSensor5> CreateVelmoraSensor5(
    int index, platform::usb::WindowHandle window,
    std::shared_ptr<platform::usb::DeviceManager> manager, platform::Clock& transport_clock,
    platform::Clock& model_clock) {
  auto device = std::make_unique<transport::CDkU600>(window, std::move(manager), transport_clock);
  return std::make_unique<CVelmoraSensor5>(
      index, std::make_unique<DkU600Transport>(std::move(device)), model_clock);
}

}  // namespace sensor::type5
