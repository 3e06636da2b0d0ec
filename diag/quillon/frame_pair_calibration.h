// What the frame-pair models take from their memories when they open: the
// hardware version, the firmware description block, the exposure table with
// the defaults of erased fields, the effective frame size for the
// compensation, the serial text, and the DkR550's normal-high exposure and
// compensation offsets. Pure functions over the bytes read; a read that
// failed is given as an erased block (every byte 0xFF) for the calibration
// values, so a silent device keeps the defaults instead of exposures of 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "diag/quillon/exposure_table.h"

namespace diag::quillon {

inline constexpr size_t kDeviceInfoBlockBytes = 64;
using DeviceInfoBlock = std::array<uint8_t, kDeviceInfoBlockBytes>;

// The texts of the firmware description, each up to its terminator, after
// bytes 34 and 63 were zeroed (so the version has at most 5 characters).
struct DeviceInfoTexts {
  std::string build_date;   // byte 0
  std::string build_time;   // byte 12
  std::string device_name;  // byte 21
  std::string version;      // byte 29
};
DeviceInfoTexts ParseDeviceInfoBlock(DeviceInfoBlock block);

// "%d.%d.%d.%d" of the four bytes at calibration address 4.
std::string HardwareVersionText(std::span<const uint8_t, 4> bytes);

// Calibration block addresses the models read.
inline constexpr int kExposureBlockAddress = 48;
inline constexpr int kEffectiveBlockAddress = 80;
inline constexpr int kCalibrationBlockBytes = 32;
inline constexpr int kDkR700ExposureBytes = 7;

// An erased block, the stand-in for a read that failed.
std::array<uint8_t, kCalibrationBlockBytes> ErasedBlock();

// DkR600 (and the DkR550's table before its own changes): all six entries
// from the 32 bytes at 48, erased fields by their defaults.
ExposureTable ExposureFromCalibration(std::span<const uint8_t, kCalibrationBlockBytes> block48);
// DkR700: every entry 0 but normal, from the 7 bytes at 48 (380 and 0 when
// erased).
ExposureTable DkR700ExposureFromCalibration(std::span<const uint8_t, kDkR700ExposureBytes> block48);

// The compensation's "EFWidth" and "EFHeight": the numbers at 96 and 98,
// the image size where erased.
struct EffectiveFrame {
  int width = 0;
  int height = 0;
  bool operator==(const EffectiveFrame&) const = default;
};
EffectiveFrame EffectiveFrameOf(std::span<const uint8_t, kCalibrationBlockBytes> block80,
                                int image_width, int image_height);

// Serial answers (32 bytes): up to the first 0 (DkR550, DkR600); the
// leading bytes in 0x21..0x7E (DkR700).
std::string SerialText(std::span<const uint8_t, 32> answer);
std::string PrintableSerialText(std::span<const uint8_t, 32> answer);

// DkR550: the normal-high entry from memory 96-98 when byte 96 is 0 (gain
// 0xFF reads 0); none otherwise.
std::optional<ExposureEntry> DkR550NormalHigh(std::span<const uint8_t, 4> memory96);
// DkR550: the compensation offsets from memory 112-115 when byte 112 is 0;
// none otherwise (the offsets stay 0).
struct Decenter {
  int x = 0;
  int y = 0;
  bool operator==(const Decenter&) const = default;
};
std::optional<Decenter> DkR550Decenter(std::span<const uint8_t, 4> memory112);

}  // namespace diag::quillon
