// SensorSettings: the five exposure pairs of the frame-pair sensors' settings
// request (0xC0), and its 15-byte payload: per pair a 16-bit big-endian value
// followed by one byte, in the order reference, working, third, fourth,
// fifth. Shared by the type-5, type-6 and type-7 scanners.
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

  // The payload; with a scale other than 1 the five values are multiplied
  // by it (truncated) and the bytes go unchanged, as the cropped window of
  // the type-5 sensor needs shorter exposures for its smaller read-out.
  std::array<uint8_t, kSensorSettingsBytes> Encode(float scale = 1.0f) const;
};

}  // namespace transport::frame_pair
