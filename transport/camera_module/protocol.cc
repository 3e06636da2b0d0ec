#include "transport/camera_module/protocol.h"

namespace transport::camera_module {

std::optional<std::array<int, 6>> DecodeStatus(std::span<const uint8_t> answer) {
  if (answer.size() < kStatusBytes) return std::nullopt;
  std::array<int, 6> values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = (answer[2 * i] << 8) | answer[2 * i + 1];
  return values;
}

std::optional<std::array<int, 8>> DecodeCalibrationRecord(std::span<const uint8_t> record) {
  std::array<int, 8> values{};
  if (record.size() < 2 * values.size()) return std::nullopt;
  for (size_t i = 0; i < values.size(); ++i) values[i] = record[2 * i] | (record[2 * i + 1] << 8);
  return values;
}

std::optional<std::array<int, 3>> DecodeType4Calibration(std::span<const uint8_t> bytes) {
  std::array<int, 3> values{};
  if (bytes.size() < 2 * values.size()) return std::nullopt;
  for (size_t i = 0; i < values.size(); ++i) values[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  return values;
}

}  // namespace transport::camera_module
