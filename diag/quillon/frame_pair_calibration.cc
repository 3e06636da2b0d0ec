/*
 * Turns raw memory bytes into texts, exposure entries, frame sizes and offsets, keeping no state
 * between calls. Numbers are read big-endian here, unlike the little-endian record of
 * ExposureTable. Both exposure functions go through EntryAt, which judges each field on its own,
 * so an ErasedBlock yields a complete set of defaults.
 */
#include "diag/quillon/frame_pair_calibration.h"

#include <algorithm>
#include <cstring>

#include "diag/common/trace_log.h"

namespace diag::quillon {
namespace {

constexpr uint16_t kErasedWord = 0xFFFF;
constexpr uint8_t kErasedByte = 0xFF;

// The bytes 0x01, 0xA4 give 420. The caller must keep `at` + 1 inside the span.
uint16_t BigEndian(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// An entry from its exposure word and gain byte, erased fields by defaults.
ExposureEntry EntryAt(std::span<const uint8_t> block, size_t at, uint16_t exposure_default,
                      uint8_t gain_default) {
  const uint16_t exposure = BigEndian(block, at);
  const uint8_t gain = block[at + 2];
  // Exposure and gain fall back separately: a word of 0xFFFF with gain 5 gives the default
  // exposure and gain 5.
  return {exposure == kErasedWord ? exposure_default : exposure,
          gain == kErasedByte ? gain_default : gain, 0};
}

// Without a 0 after `at`, the text runs to the end of the block.
std::string TextAt(const DeviceInfoBlock& block, size_t at) {
  const auto begin = block.begin() + static_cast<ptrdiff_t>(at);
  return std::string(begin, std::find(begin, block.end(), uint8_t{0}));
}

}  // namespace

// The block is a copy, so the zeroed bytes do not show in the caller's data.
DeviceInfoTexts ParseDeviceInfoBlock(DeviceInfoBlock block) {
  block[34] = 0;
  block[63] = 0;
  return {TextAt(block, 0), TextAt(block, 12), TextAt(block, 21), TextAt(block, 29)};
}

std::string HardwareVersionText(std::span<const uint8_t, 4> b) {
  return FormatText("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

std::array<uint8_t, kCalibrationBlockBytes> ErasedBlock() {
  std::array<uint8_t, kCalibrationBlockBytes> block;
  block.fill(kErasedByte);
  return block;
}

// Offsets within the block at 48.
ExposureTable ExposureFromCalibration(std::span<const uint8_t, kCalibrationBlockBytes> b) {
  ExposureTable t;
  t.normal = EntryAt(b, 4, 420, 0);
  t.advanced = EntryAt(b, 8, 160, 0);
  t.special = EntryAt(b, 12, 140, 0);
  t.upper = EntryAt(b, 16, 160, 32);
  t.lower = EntryAt(b, 20, 160, 8);
  t.normal_high = EntryAt(b, 24, 600, 0);
  return t;
}

ExposureTable DkR700ExposureFromCalibration(std::span<const uint8_t, kDkR700ExposureBytes> b) {
  ExposureTable t;
  // This takes bytes 4 to 6, the last of the 7 read.
  t.normal = EntryAt(b, 4, 380, 0);
  return t;
}

EffectiveFrame EffectiveFrameOf(std::span<const uint8_t, kCalibrationBlockBytes> b, int image_width,
                                int image_height) {
  const uint16_t width = BigEndian(b, 16), height = BigEndian(b, 18);
  return {width == kErasedWord ? image_width : width,
          height == kErasedWord ? image_height : height};
}

std::string SerialText(std::span<const uint8_t, 32> answer) {
  return std::string(answer.begin(), std::find(answer.begin(), answer.end(), uint8_t{0}));
}

std::string PrintableSerialText(std::span<const uint8_t, 32> answer) {
  // A space (0x20) also ends the text: "AB 1" gives "AB".
  const auto end =
      std::find_if(answer.begin(), answer.end(), [](uint8_t c) { return c < 0x21 || c > 0x7E; });
  return std::string(answer.begin(), end);
}

std::optional<ExposureEntry> DkR550NormalHigh(std::span<const uint8_t, 4> m) {
  if (m[0] != 0) return std::nullopt;
  // With byte 0 zero, byte 1 is the whole exposure: 0, 200, 0xFF gives exposure 200, gain 0.
  return ExposureEntry{m[1], m[2] == kErasedByte ? uint8_t{0} : m[2], 0};
}

std::optional<Decenter> DkR550Decenter(std::span<const uint8_t, 4> m) {
  if (m[0] != 0) return std::nullopt;
  if (m[2] != 0) return Decenter{-118, m[1] - 108};
  return Decenter{-128, m[1] + m[3] - 128};
}

}  // namespace diag::quillon
