// ExposureTable: the frame-pair models' six exposure settings, exchanged
// with callers as raw bytes (24: entry k at byte 4k, each a little-endian
// 16-bit exposure, a gain byte and a reserved 0), and PackSensorSettings,
// which turns it into the 15-byte sensor-settings packet the firmware takes
// (the normal entry is not sent; the frame-pair family's settings encoding).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "transport/frame_pair/protocol.h"

namespace diag::quillon {

struct ExposureEntry {
  uint16_t exposure = 0;
  uint8_t gain = 0;
  uint8_t reserved = 0;
};

struct ExposureTable {
  ExposureEntry normal, advanced, upper, lower, special, normal_high;

  static constexpr size_t kBytes = 24;
  // The record layout, independent of the host's byte order.
  std::array<uint8_t, kBytes> ToBytes() const;
  static ExposureTable FromBytes(std::span<const uint8_t, kBytes> bytes);
};

inline constexpr size_t kSensorSettingsBytes = transport::frame_pair::kSettingsBytes;

void PackSensorSettings(const ExposureTable& table, std::span<uint8_t, kSensorSettingsBytes> out);

}  // namespace diag::quillon
