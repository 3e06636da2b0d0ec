// The vendor requests of the camera-module family (types 2, 3 and 4) in one
// place: a constexpr table of every request code with its direction and data
// length, and pure encoders and decoders of the data stages. The transports
// send what these build and read what these decode; the virtual module
// (sim/camera_module) is written from the same protocol description without
// linking this, so a table error shows as a disagreement between the two.
//
// The modules differ in a few meanings of one code: the type-2 module takes
// 1 for "sensor on" in request 0xC2, types 3 and 4 take 0; the type-2 frame
// request 0xC6 names the window, the others take any byte. Those requests
// have one encoder per meaning.
//
// Example:
//   const auto data = EncodeRegisterWrite(0x30, 5);   // {0x30, 0x05}
//   ControlWrite(Code(Request::kSetRegister), data.data(), data.size());
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace transport::camera_module {

enum class Request : uint8_t {
  kSensor = 0xC2,
  kSetRegister = 0xC3,
  kSelectRegister = 0xC4,
  kReadRegister = 0xC5,
  kFrame = 0xC6,
  kReadInfo = 0xC7,
  kWriteId = 0xC8,
  kReadId = 0xC9,
  kCB = 0xCB,
  kCapture = 0xCC,
  kCD = 0xCD,
  kLinkSpeed = 0xD1,
  kD3 = 0xD3,
  kWindow = 0xD4,
  kWriteInfo = 0xD5,
  kEepromRecord = 0xD8,
  kEepromRead = 0xD9,
  kStatus = 0xDB,
  kLinkMark = 0xE1,
};

[[nodiscard]] constexpr uint8_t Code(Request request) { return static_cast<uint8_t>(request); }

enum class Direction : uint8_t { kOut, kIn };  // "out" is host to device

// The `on` argument of the transports' SetSensorOn as a model means it (each
// transport encodes it for its module), the type-2 capture modes, and the
// argument of the type-3 capture enable.
inline constexpr int kSensorOff = 0, kSensorOn = 1;
inline constexpr int kHalfWindowMode = 0, kFullWindowMode = 1;
inline constexpr int kCaptureOn = 1;

// Which modules know a request.
enum ModuleMask : uint8_t {
  kType2Module = 1 << 0,
  kType3Module = 1 << 1,
  kType4Module = 1 << 2,
  kAllModules = kType2Module | kType3Module | kType4Module,
};

// A data stage whose length the caller gives (an EEPROM read of n bytes, an
// EEPROM record with the bytes it writes).
inline constexpr int kVariableLength = -1;

struct RequestSpec {
  Request request;
  Direction direction;
  int length;  // data-stage bytes, or kVariableLength
  uint8_t modules;
  std::string_view name;
};

inline constexpr std::array<RequestSpec, 19> kRequests{{
    {Request::kSensor, Direction::kOut, 1, kAllModules, "sensor switch"},
    {Request::kSetRegister, Direction::kOut, 2, kAllModules, "register write"},
    {Request::kSelectRegister, Direction::kOut, 1, kType3Module, "register select"},
    {Request::kReadRegister, Direction::kIn, 1, kType3Module, "register read"},
    {Request::kFrame, Direction::kOut, 1, kAllModules, "frame request"},
    {Request::kReadInfo, Direction::kIn, 2, kAllModules, "device information read"},
    {Request::kWriteId, Direction::kOut, 32, kAllModules, "identification block write"},
    {Request::kReadId, Direction::kIn, 32, kAllModules, "identification block read"},
    {Request::kCB, Direction::kOut, 2, kType2Module, "request CB"},
    {Request::kCapture, Direction::kOut, 1, kType3Module, "capture enable"},
    {Request::kCD, Direction::kOut, 1, kType2Module, "request CD"},
    {Request::kLinkSpeed, Direction::kIn, 1, kAllModules, "link speed"},
    {Request::kD3, Direction::kOut, 1, kType2Module | kType3Module, "request D3"},
    {Request::kWindow, Direction::kOut, 12, kType2Module, "window"},
    {Request::kWriteInfo, Direction::kOut, 2, kAllModules, "device information write"},
    {Request::kEepromRecord, Direction::kOut, kVariableLength, kType3Module | kType4Module,
     "EEPROM record"},
    {Request::kEepromRead, Direction::kIn, kVariableLength, kType3Module | kType4Module,
     "EEPROM read"},
    {Request::kStatus, Direction::kIn, 12, kType3Module, "status"},
    {Request::kLinkMark, Direction::kOut, 1, kType4Module, "link-speed mark"},
}};

// The table's row of `code`; none for a code the family does not know.
[[nodiscard]] constexpr std::optional<RequestSpec> FindRequest(uint8_t code) {
  for (const RequestSpec& entry : kRequests) {
    if (Code(entry.request) == code) return entry;
  }
  return std::nullopt;
}

// Setup values of the vendor-library (CyUSB) back end of the type-2 module:
// value 2 and index 8 on reads, value 1 and index 0 on writes. The EZ-USB
// back end sends value and index 0; the dispatcher of types 3 and 4 picks its
// own per back end.
struct SetupWords {
  uint16_t value;
  uint16_t index;
};
[[nodiscard]] constexpr SetupWords CyUsbSetup(Direction direction) {
  return direction == Direction::kIn ? SetupWords{.value = 2, .index = 8}
                                     : SetupWords{.value = 1, .index = 0};
}

struct RegisterWrite {
  uint8_t reg;
  uint8_t value;
};

// --- Encoders of the data stages ---

// 0xC3: register number, value.
[[nodiscard]] constexpr std::array<uint8_t, 2> EncodeRegisterWrite(uint8_t reg, uint8_t value) {
  return {reg, value};
}
[[nodiscard]] constexpr std::array<uint8_t, 2> EncodeRegisterWrite(RegisterWrite write) {
  return {write.reg, write.value};
}

// 0xC2 of the type-2 module: 1 sensor on, 0 off (the value as given).
[[nodiscard]] constexpr std::array<uint8_t, 1> EncodeType2SensorSwitch(int on) {
  return {static_cast<uint8_t>(on)};
}
// 0xC2 of the type-3 and type-4 modules: 0 sensor on, 1 off.
[[nodiscard]] constexpr std::array<uint8_t, 1> EncodeSensorSwitch(bool on) {
  return {static_cast<uint8_t>(on ? 0 : 1)};
}

// 0xC6 of the type-2 module: 0 for the full window (capture mode 1), 1 for
// the half window.
[[nodiscard]] constexpr std::array<uint8_t, 1> EncodeType2FrameRequest(int capture_mode) {
  return {static_cast<uint8_t>(capture_mode == kFullWindowMode ? 0 : 1)};
}
// 0xC6 of the type-3 and type-4 modules: the module takes any byte.
[[nodiscard]] constexpr std::array<uint8_t, 1> EncodeFrameRequest() { return {0}; }

// 0xCB: each argument as 0 or 1.
[[nodiscard]] constexpr std::array<uint8_t, 2> EncodeRequestCB(int a, int b) {
  return {static_cast<uint8_t>(a != 0), static_cast<uint8_t>(b != 0)};
}
// 0xCD: one byte the module does not look at.
[[nodiscard]] constexpr std::array<uint8_t, 1> EncodeRequestCD() { return {0}; }
// 0xD3: 1.
[[nodiscard]] constexpr std::array<uint8_t, 1> EncodeRequestD3() { return {1}; }
// 0xCC: 1 capture on, 0 off.
[[nodiscard]] constexpr std::array<uint8_t, 1> EncodeCaptureEnable(int on) {
  return {static_cast<uint8_t>(on != 0 ? 1 : 0)};
}
// 0xE1: 1 when the link-speed answer was 1 (high speed), else 0.
[[nodiscard]] constexpr std::array<uint8_t, 1> EncodeLinkMark(uint8_t link_answer) {
  return {static_cast<uint8_t>(link_answer == 1 ? 1 : 0)};
}

// 0xD4: x, y, width, height (16 bits each), exposure (24 bits), all
// big-endian, then the mode byte (1 full window, 0 half window).
struct Window {
  int x, y, width, height, exposure, mode;
};
inline constexpr size_t kWindowBytes = 12;
[[nodiscard]] constexpr std::array<uint8_t, kWindowBytes> EncodeWindow(const Window& w) {
  return {static_cast<uint8_t>(w.x >> 8),         static_cast<uint8_t>(w.x),
          static_cast<uint8_t>(w.y >> 8),         static_cast<uint8_t>(w.y),
          static_cast<uint8_t>(w.width >> 8),     static_cast<uint8_t>(w.width),
          static_cast<uint8_t>(w.height >> 8),    static_cast<uint8_t>(w.height),
          static_cast<uint8_t>(w.exposure >> 16), static_cast<uint8_t>(w.exposure >> 8),
          static_cast<uint8_t>(w.exposure),       static_cast<uint8_t>(w.mode)};
}

// The two windows the type-2 module is driven with: mode 1 the full window
// (0, 0, 640, 480), any other mode the half window (160, 120, 320, 240) with
// mode 0; exposure 600000 on a high-speed link, 200000 otherwise.
inline constexpr int kType2HighSpeedExposure = 600000, kType2FullSpeedExposure = 200000;
[[nodiscard]] constexpr Window Type2Window(int mode, bool high_speed) {
  const int exposure = high_speed ? kType2HighSpeedExposure : kType2FullSpeedExposure;
  if (mode == kFullWindowMode) {
    return {.x = 0, .y = 0, .width = 640, .height = 480, .exposure = exposure, .mode = mode};
  }
  return {.x = 160,
          .y = 120,
          .width = 320,
          .height = 240,
          .exposure = exposure,
          .mode = kHalfWindowMode};
}

// 0xD8 header: the EEPROM select byte, address high and low byte, byte count;
// a write appends its data.
inline constexpr uint8_t kEepromSelect = 0xAE;
inline constexpr size_t kEepromRecordBytes = 4;
[[nodiscard]] constexpr std::array<uint8_t, kEepromRecordBytes> EncodeEepromRecord(int address,
                                                                                   int count) {
  return {kEepromSelect, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF),
          static_cast<uint8_t>(count)};
}

// Register writes of an exposure value: type 2 as 24 bits into registers
// 0x25, 0x26, 0x27 (high byte first); type 3 as 2 + 8 + rest bits into
// registers 4, 16, 7; type 4 the low byte into register 4, then the gain
// into registers 219 and 220.
[[nodiscard]] constexpr std::array<RegisterWrite, 3> Type2ExposureWrites(int value) {
  return {{{0x25, static_cast<uint8_t>(value >> 16)},
           {0x26, static_cast<uint8_t>(value >> 8)},
           {0x27, static_cast<uint8_t>(value)}}};
}
[[nodiscard]] constexpr std::array<RegisterWrite, 3> Type3ExposureWrites(int value) {
  return {{{4, static_cast<uint8_t>(value & 3)},
           {16, static_cast<uint8_t>((value >> 2) & 0xFF)},
           {7, static_cast<uint8_t>(value >> 10)}}};
}
[[nodiscard]] constexpr std::array<RegisterWrite, 3> Type4ExposureWrites(int exposure, int gain) {
  return {{{4, static_cast<uint8_t>(exposure & 0xFF)},
           {219, static_cast<uint8_t>(gain)},
           {220, static_cast<uint8_t>(gain)}}};
}

// --- Decoders of the answers ---

// 0xD1: a non-zero answer is a high-speed link.
[[nodiscard]] constexpr bool DecodeHighSpeed(uint8_t link_answer) { return link_answer != 0; }
// The modules of types 3 and 4 answer 0xD1 with 1 (short frame timeouts) or 0
// (long ones); after any other answer their transports read no frames.
[[nodiscard]] constexpr bool KnownLinkAnswer(int link_answer) {
  return link_answer == 0 || link_answer == 1;
}

// 0xDB: six big-endian 16-bit values; none for an answer shorter than 12 bytes.
inline constexpr size_t kStatusBytes = 12;
[[nodiscard]] std::optional<std::array<int, 6>> DecodeStatus(std::span<const uint8_t> answer);

// A type-3 calibration record (32 EEPROM bytes): eight 16-bit little-endian
// values; none for fewer than 16 bytes.
[[nodiscard]] std::optional<std::array<int, 8>> DecodeCalibrationRecord(
    std::span<const uint8_t> record);

// A type-2 frame of `pixels` bytes that came on two pipes on a full-speed
// link: the first pipe carries the even 64-byte pieces and then the 64-byte
// trailer, the second the odd pieces. Rebuilt into `frame` (pixels, then the
// trailer) by taking 64 bytes from the first, 64 from the second, and so on.
// False, with nothing written, when a span is too short for its share.
inline constexpr size_t kPipePieceBytes = 64;
inline constexpr size_t kType2TrailerBytes = 64;
[[nodiscard]] bool DecodeTwoPipeFrame(std::span<const uint8_t> first,
                                      std::span<const uint8_t> second, size_t pixels,
                                      std::span<uint8_t> frame);

// The type-4 calibration (EEPROM bytes 8 to 13): three 16-bit big-endian
// values; none for fewer than 6 bytes.
[[nodiscard]] std::optional<std::array<int, 3>> DecodeType4Calibration(
    std::span<const uint8_t> bytes);

}  // namespace transport::camera_module
