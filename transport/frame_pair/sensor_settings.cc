/*
 * Packs the five exposure pairs into 15 bytes, three per pair: the value's high byte, its low
 * byte, then the pair's own byte unscaled.
 */
#include "transport/frame_pair/sensor_settings.h"

namespace transport::frame_pair {

std::array<uint8_t, kSensorSettingsBytes> SensorSettings::Encode(float scale) const {
  const SensorSettingsPair pairs[5] = {reference, working, third, fourth, fifth};
  std::array<uint8_t, kSensorSettingsBytes> payload{};
  for (int i = 0; i < 5; ++i) {
    uint32_t value = pairs[i].value;
    // Scale 1 skips the float round trip; otherwise the fraction is cut.
    if (scale != 1.0f) value = static_cast<uint32_t>(static_cast<float>(value) * scale);
    payload[i * 3] = static_cast<uint8_t>(value >> 8);
    payload[i * 3 + 1] = static_cast<uint8_t>(value);
    payload[i * 3 + 2] = pairs[i].byte;
  }
  return payload;
}

}  // namespace transport::frame_pair
