// SensorSettings: the five exposure pairs of the frame-pair sensors' settings
// request, in the order they are sent: reference, working, third, fourth,
// fifth. Shared by the type-5, type-6 and type-7 scanners; the payload is
// EncodeSensorSettings (protocol.h).
#pragma once

#include <array>
#include <cstdint>

namespace transport::frame_pair {

struct SensorSettingsPair {
  uint16_t value = 0;
  uint8_t byte = 0;
  bool operator==(const SensorSettingsPair&) const = default;
};

inline constexpr int kSensorSettingsBytes = 15;

struct SensorSettings {
  SensorSettingsPair reference;
  SensorSettingsPair working;
  SensorSettingsPair third;
  SensorSettingsPair fourth;
  SensorSettingsPair fifth;
};

}  // namespace transport::frame_pair
