/*
 * Turns request parameters into data-stage and setup bytes, and header and status answers into
 * structs. The functions keep no state and send nothing, so their order does not matter.
 * Data-stage values and the status window origin go high byte first, setup words and header values
 * low byte first, so the two helpers are not interchangeable.
 */
#include "transport/frame_pair/protocol.h"

#include <algorithm>

namespace transport::frame_pair {
namespace {

void PutBigEndian16(uint8_t* to, uint32_t value) {
  to[0] = static_cast<uint8_t>(value >> 8);
  to[1] = static_cast<uint8_t>(value);
}

uint16_t LittleEndian16(std::span<const uint8_t, kHeaderBytes> answer, size_t at) {
  return static_cast<uint16_t>(answer[at] | (answer[at + 1] << 8));
}

}  // namespace

// The first matching row wins and the pointer refers to the static table. Code 0xC5 in gives
// kStatus for 24 bytes, kLongStatus for 64 and null for 30.
const RequestSpec* FindRequest(uint8_t code, Direction direction, int length) {
  for (const RequestSpec& entry : kRequestTable)
    if (entry.code == code && entry.direction == direction && entry.AllowsLength(length))
      return &entry;
  return nullptr;
}

std::array<uint8_t, 8> EncodeSetup(const RequestSpec& entry, uint16_t length) {
  const SetupWords& w = entry.Words();
  // kStatus with length 24 gives C0 C5 02 00 08 00 18 00; the length is not checked against the
  // entry.
  return {w.request_type,
          entry.code,
          static_cast<uint8_t>(w.value),
          static_cast<uint8_t>(w.value >> 8),
          static_cast<uint8_t>(w.index),
          static_cast<uint8_t>(w.index >> 8),
          static_cast<uint8_t>(length),
          static_cast<uint8_t>(length >> 8)};
}

std::array<uint8_t, kSettingsBytes> EncodeSensorSettings(const SensorSettings& settings,
                                                         float scale) {
  const SensorSettingsPair pairs[5] = {settings.reference, settings.working, settings.third,
                                       settings.fourth, settings.fifth};
  std::array<uint8_t, kSettingsBytes> payload{};
  for (int i = 0; i < 5; ++i) {
    uint32_t value = pairs[i].value;
    // The cast drops the fraction: 301 at scale 0.5 is 150.5, sent as 00 96.
    if (scale != 1.0f) value = static_cast<uint32_t>(static_cast<float>(value) * scale);
    PutBigEndian16(&payload[i * 3], value);
    payload[i * 3 + 2] = pairs[i].byte;
  }
  return payload;
}

uint8_t EncodeSensorFlags(const std::array<bool, 5>& flags) {
  uint8_t bits = 0;
  for (size_t n = 0; n < flags.size(); ++n)
    if (flags[n]) bits |= static_cast<uint8_t>(1u << n);
  return bits;
}

std::array<uint8_t, 4> EncodeWindowOrigin(int x, int y) {
  std::array<uint8_t, 4> payload{};
  PutBigEndian16(&payload[0], static_cast<uint32_t>(x));
  PutBigEndian16(&payload[2], static_cast<uint32_t>(y));
  return payload;
}

std::array<uint8_t, 4> EncodeEepromRecord(uint16_t address, uint8_t count, uint8_t device) {
  return {device, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), count};
}

std::array<uint8_t, 2> EncodeRegisterWrite(uint8_t reg, uint8_t value) { return {reg, value}; }

// Clamping comes before the narrowing cast: x = -30 gives -8, then 0, where a bare cast would wrap
// to 248.
std::array<uint8_t, 2> EncodeWindowPlacement(int window_x, int window_y) {
  // The firmware takes left columns 0..64 and top rows 0..40 only.
  return {static_cast<uint8_t>(std::clamp(window_x + 22, 0, 64)),
          static_cast<uint8_t>(std::clamp(window_y + 16, 0, 40))};
}

FrameHeader DecodeFrameHeader(std::span<const uint8_t, kHeaderBytes> answer) {
  return {answer[0], LittleEndian16(answer, 2), LittleEndian16(answer, 4)};
}

// Answer bytes 2-3 of 34 12 decode to 0x1234 and are recorded as 12 34.
std::array<uint8_t, 4> HeaderRecordBytes(std::span<const uint8_t, kHeaderBytes> answer) {
  return {answer[3], answer[2], answer[5], answer[4]};
}

// Byte 3 is the high byte of the header's first value, so this is bit 8 of FrameHeader::first.
bool StatusReportsFinger(std::span<const uint8_t, kHeaderBytes> answer) {
  return (answer[3] & 1) != 0;
}

DeviceStatus DecodeStatus(std::span<const uint8_t, kStatusBytes> answer) {
  constexpr uint8_t kModeOffBit = 0x80;
  DeviceStatus s;
  // The bit is inverted: set means off.
  s.mode_on = (answer[0] & kModeOffBit) == 0;
  s.auto_capture_supported = answer[1] != 1;
  s.window_x = static_cast<uint16_t>(answer[5] << 8 | answer[6]);
  s.window_y = static_cast<uint16_t>(answer[7] << 8 | answer[8]);
  return s;
}

}  // namespace transport::frame_pair
