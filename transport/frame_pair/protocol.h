// The frame-pair protocol as the host speaks it: one table of the vendor
// requests the family's devices take (types 5, 6 and 7, and the diagnosis
// program's view of the same devices), and pure encoders and decoders of
// their data stages. The kit transports, the type-6 model and the diagnosis
// link all build their requests here, so a request byte, a length or a byte
// order is written once on the host side.
//
// A request is known by its code, its direction and its length together:
// the same code means different requests in different directions (0xD1 out
// writes a type-5 register, 0xD1 in is the diagnosis program's speed query)
// and on different models (0xEA in selects the type-7 cropped mode, 0xEA out
// the type-6 one, and 0xEA in with 6 bytes is the type-5 multi-exposure
// header 3).
//
// Every request uses the vendor setup of the family's USB back ends:
// bmRequestType 0x40 with wValue 1 and wIndex 0 for writes, 0xC0 with
// wValue 2 and wIndex 8 for reads.
//
// Example:
//   const auto payload = EncodeSensorSettings(settings);
//   link.ControlWrite(request::kSettings.code, payload.data(), payload.size());
//   DecodeFrameHeader(answer).first  // the header's first value
//
// The virtual scanners of `sim/` do not use this file: they are written
// from the protocol description on their own, and the tests replay the same
// golden byte vectors against both sides, so an error in this table shows
// as a disagreement.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "transport/frame_pair/sensor_settings.h"

namespace transport::frame_pair {

enum class Direction : uint8_t {
  kOut,  // host to device, a data stage the host sends
  kIn,   // device to host, an answer the host reads
};

// bmRequestType, wValue and wIndex of one direction.
struct SetupWords {
  uint8_t request_type = 0;
  uint16_t value = 0;
  uint16_t index = 0;
};

// The setup words of a family of back ends, per direction.
struct SetupConvention {
  SetupWords out;
  SetupWords in;
};

// The WinUSB and CyAPI back ends of the kit and the diagnosis program's
// CyUSB transport all put these words into their vendor requests.
inline constexpr SetupConvention kVendorSetup{{0x40, 1, 0}, {0xC0, 2, 8}};

// Which of the family's hosts send a request (bits of RequestSpec::users).
enum RequestUser : uint8_t {
  kType5 = 1u << 0,
  kType6 = 1u << 1,
  kType7 = 1u << 2,
  kDiagnosis = 1u << 3,  // the diagnosis program's frame-pair models
};

// One vendor request: code, direction, allowed data-stage lengths
// (inclusive) and its setup words.
struct RequestSpec {
  const char* name;
  uint8_t code;
  Direction direction;
  uint16_t min_length;
  uint16_t max_length;
  uint8_t users;
  SetupConvention setup = kVendorSetup;

  [[nodiscard]] constexpr bool AllowsLength(int length) const {
    return length >= min_length && length <= max_length;
  }
  [[nodiscard]] constexpr const SetupWords& Words() const {
    return direction == Direction::kIn ? setup.in : setup.out;
  }
};

namespace request {

// Shorthands of the rows below.
inline constexpr Direction kOut = Direction::kOut;
inline constexpr Direction kIn = Direction::kIn;
inline constexpr uint8_t kKitTransports = kType5 | kType7;
inline constexpr uint8_t kKitModels = kType5 | kType6 | kType7;

// Exposure settings: five (16-bit big-endian value, byte) pairs.
inline constexpr RequestSpec kSettings{"settings", 0xC0, kOut, 15, 15, kKitModels | kDiagnosis};
// Window origin x, y, 16-bit big-endian each.
inline constexpr RequestSpec kWindowOrigin{"window origin", 0xC1, kOut, 4, 4, kKitTransports};
// Sensor flags, bit n = flag n (five flags); the diagnosis program's light
// and indicator mode byte is the same request.
inline constexpr RequestSpec kSensorFlags{"sensor flags",         0xC2, kOut, 1, 1,
                                          kKitModels | kDiagnosis};
// Type 6: 1 stream, 0 preview.
inline constexpr RequestSpec kStreamMode{"stream mode", 0xC3, kOut, 1, 1, kType6};
// Type 5: 0 start, 1 stop.
inline constexpr RequestSpec kC4{"C4 start/stop", 0xC4, kOut, 1, 1, kType5};
// Type 5 status: mode bit, auto-capture byte, window origin.
inline constexpr RequestSpec kStatus{"status", 0xC5, kIn, 24, 24, kType5};
inline constexpr RequestSpec kLongStatus{"long status", 0xC5, kIn, 64, 64, kType5};
// Firmware description (build date, time, name, version).
inline constexpr RequestSpec kDeviceInfoBlock{"device info block", 0xC6, kIn, 64, 64, kDiagnosis};
// 1 before, 0 after a write of the ID block or the device information.
inline constexpr RequestSpec kGuard{"guard", 0xC9, kOut, 1, 1, kKitModels};
// Type 5: two 16-bit little-endian values in bytes 2-3 and 4-5.
inline constexpr RequestSpec kReadCA{"CA values", 0xCA, kIn, 6, 6, kType5};
// Type 5: 1 on, 0 off.
inline constexpr RequestSpec kModeCC{"CC mode", 0xCC, kOut, 1, 1, kType5};
inline constexpr RequestSpec kUsbSpeed{"link speed", 0xD0, kIn, 1, 1, kKitModels};
// Type 5: register, value.
inline constexpr RequestSpec kWriteRegister{"register write", 0xD1, kOut, 2, 2, kType5};
inline constexpr RequestSpec kSpeedQuery{"speed query", 0xD1, kIn, 1, 1, kDiagnosis};
// EEPROM record {device, address high, low, count}; the diagnosis program
// appends up to 32 bytes to write a page.
inline constexpr RequestSpec kEepromSetUp{
    "EEPROM set-up", 0xD6, kOut, 4, 36, kKitTransports | kDiagnosis};
inline constexpr RequestSpec kEepromData{
    "EEPROM data", 0xD7, kIn, 1, 32, kKitTransports | kDiagnosis};
inline constexpr RequestSpec kWriteInfo{"write device info", 0xD8, kOut, 2, 2, kKitModels};
inline constexpr RequestSpec kReadInfo{"read device info", 0xD9, kIn, 2, 2, kKitModels};
inline constexpr RequestSpec kWriteIdBlock{"write ID block", 0xDA, kOut, 32, 32, kKitModels};
inline constexpr RequestSpec kReadIdBlock{"read ID block",        0xDB, kIn, 32, 32,
                                          kKitModels | kDiagnosis};
// The type-6 memory: {address, value} writes one byte.
inline constexpr RequestSpec kMemoryWrite{"memory write", 0xDD, kOut, 2, 2, kDiagnosis};
// The type-6 memory: the address of the next read, then its bytes.
inline constexpr RequestSpec kMemoryAddress{"memory address",   0xDE, kOut, 1, 1,
                                            kType6 | kDiagnosis};
inline constexpr RequestSpec kMemoryRead{"memory read", 0xDF, kIn, 1, 64, kType6 | kDiagnosis};
// Header of the N frame; queues it.
inline constexpr RequestSpec kHeaderN{"N header", 0xE1, kIn, 6, 6, kKitModels | kDiagnosis};
// The diagnosis program echoes the link speed after an open.
inline constexpr RequestSpec kSpeedEcho{"speed echo", 0xE1, kOut, 1, 1, kDiagnosis};
// Status of the A frame; queues it.
inline constexpr RequestSpec kStatusA{"A status", 0xE2, kIn, 6, 6, kKitModels | kDiagnosis};
// Type 5 multi-exposure frames 1 to 4: header, then the acknowledgement
// carrying the header's byte 0.
inline constexpr RequestSpec kMultiHeader1{"multi header 1", 0xE3, kIn, 6, 6, kType5};
inline constexpr RequestSpec kMultiAck1{"multi ack 1", 0xE4, kOut, 1, 1, kType5};
inline constexpr RequestSpec kMultiHeader2{"multi header 2", 0xE8, kIn, 6, 6, kType5};
inline constexpr RequestSpec kMultiAck2{"multi ack 2", 0xE9, kOut, 1, 1, kType5};
inline constexpr RequestSpec kMultiHeader3{"multi header 3", 0xEA, kIn, 6, 6, kType5};
inline constexpr RequestSpec kMultiAck3{"multi ack 3", 0xEB, kOut, 1, 1, kType5};
inline constexpr RequestSpec kMultiHeader4{"multi header 4", 0xEC, kIn, 6, 6, kType5};
inline constexpr RequestSpec kMultiAck4{"multi ack 4", 0xEE, kOut, 1, 1, kType5};
// Type 7: the cropped mode, selected when the request succeeds.
inline constexpr RequestSpec kCroppedModeQuery{"cropped mode (type 7)", 0xEA, kIn, 1, 1, kType7};
// Type 6: 1 reads frames through the window, 0 whole frames.
inline constexpr RequestSpec kCroppedMode{"cropped mode (type 6)", 0xEA, kOut, 1, 1, kType6};
// Type 6: the window's left column and top row.
inline constexpr RequestSpec kWindowPlacement{"window placement", 0xEB, kOut, 2, 2, kType6};
// After every frame read: byte 0 of the header answer (type 6: 0).
inline constexpr RequestSpec kFrameDone{"frame done", 0xEF, kOut, 1, 1, kKitModels | kDiagnosis};

}  // namespace request

// A control answer that took this long, a quarter of the generic driver's 5 s control timeout,
// marks a device that answers late. Once a capture is to end, each request that only tidies up
// (an acknowledgement, the sensor switched off, a mode switched back) would cost about as long
// again: a late device gets none, so an abort ends with the request under way and a capture
// within its timeout and that one request. A device answering sooner gets them all.
inline constexpr int kLateAnswerMs = 1'250;

// Every request of the family, in code order.
inline constexpr std::array<RequestSpec, 38> kRequestTable{
    request::kSettings,
    request::kWindowOrigin,
    request::kSensorFlags,
    request::kStreamMode,
    request::kC4,
    request::kStatus,
    request::kLongStatus,
    request::kDeviceInfoBlock,
    request::kGuard,
    request::kReadCA,
    request::kModeCC,
    request::kUsbSpeed,
    request::kWriteRegister,
    request::kSpeedQuery,
    request::kEepromSetUp,
    request::kEepromData,
    request::kWriteInfo,
    request::kReadInfo,
    request::kWriteIdBlock,
    request::kReadIdBlock,
    request::kMemoryWrite,
    request::kMemoryAddress,
    request::kMemoryRead,
    request::kHeaderN,
    request::kSpeedEcho,
    request::kStatusA,
    request::kMultiHeader1,
    request::kMultiAck1,
    request::kMultiHeader2,
    request::kMultiAck2,
    request::kMultiHeader3,
    request::kCroppedModeQuery,
    request::kCroppedMode,
    request::kMultiAck3,
    request::kWindowPlacement,
    request::kMultiHeader4,
    request::kMultiAck4,
    request::kFrameDone,
};

// The type-5 multi-exposure set: header and acknowledgement of frames 1-4.
struct MultiExposureRequests {
  RequestSpec header;
  RequestSpec ack;
};
inline constexpr std::array<MultiExposureRequests, 4> kMultiExposureRequests{{
    {request::kMultiHeader1, request::kMultiAck1},
    {request::kMultiHeader2, request::kMultiAck2},
    {request::kMultiHeader3, request::kMultiAck3},
    {request::kMultiHeader4, request::kMultiAck4},
}};

// The request of `code` in `direction` that allows `length` bytes; null
// when the family has none.
[[nodiscard]] const RequestSpec* FindRequest(uint8_t code, Direction direction, int length);

// The 8-byte setup packet of `entry` with a data stage of `length` bytes
// (multi-byte fields little-endian, as on the wire).
[[nodiscard]] std::array<uint8_t, 8> EncodeSetup(const RequestSpec& entry, uint16_t length);

// --- Data stages the host sends ------------------------------------------

inline constexpr int kSettingsBytes = kSensorSettingsBytes;
inline constexpr uint8_t kEepromDeviceCode = 0xAE;

// The 0xC0 payload; with a scale other than 1 the five values are
// multiplied by it (truncated) and the bytes go unchanged, as the cropped
// window of the type-5 sensor needs shorter exposures for its smaller
// read-out.
[[nodiscard]] std::array<uint8_t, kSettingsBytes> EncodeSensorSettings(
    const SensorSettings& settings, float scale = 1.0f);
// The 0xC2 byte: bit n set when flag n is.
[[nodiscard]] uint8_t EncodeSensorFlags(const std::array<bool, 5>& flags);
// The 0xC1 payload: x, y, each 16 bits big-endian.
[[nodiscard]] std::array<uint8_t, 4> EncodeWindowOrigin(int x, int y);
// The 0xD6 read record {device, address high, low, count}.
[[nodiscard]] std::array<uint8_t, 4> EncodeEepromRecord(uint16_t address, uint8_t count,
                                                        uint8_t device = kEepromDeviceCode);
// The 0xD1 payload {register, value}.
[[nodiscard]] std::array<uint8_t, 2> EncodeRegisterWrite(uint8_t reg, uint8_t value);
// The type-6 0xEB payload for a window origin: the window's left column and
// top row in the 640 x 480 frame, clamped to the sensor (0..64, 0..40).
[[nodiscard]] std::array<uint8_t, 2> EncodeWindowPlacement(int window_x, int window_y);

// --- Answers the host reads -----------------------------------------------

inline constexpr int kHeaderBytes = 6;

// A 6-byte header answer (0xE1, 0xE2, 0xCA, the multi-exposure headers):
// a tag in byte 0, which the acknowledgement echoes, and two 16-bit
// little-endian values in bytes 2-3 and 4-5.
struct FrameHeader {
  uint8_t tag = 0;
  uint16_t first = 0;
  uint16_t second = 0;
  bool operator==(const FrameHeader&) const = default;
};
[[nodiscard]] FrameHeader DecodeFrameHeader(std::span<const uint8_t, kHeaderBytes> answer);
// The two values as a ring record keeps them: bytes 3, 2, 5, 4 of the
// answer (each value big-endian).
[[nodiscard]] std::array<uint8_t, 4> HeaderRecordBytes(
    std::span<const uint8_t, kHeaderBytes> answer);
// Type 7: the device's finger state in the A status (bit 0 of byte 3).
[[nodiscard]] bool StatusReportsFinger(std::span<const uint8_t, kHeaderBytes> answer);

inline constexpr int kStatusBytes = 24;
inline constexpr int kLongStatusBytes = 64;

// The type-5 0xC5 status (24 or 64 bytes).
struct DeviceStatus {
  bool mode_on = false;                 // byte 0 bit 7 clear: the 0xCC state is on
  bool auto_capture_supported = false;  // byte 1 is not 1
  uint16_t window_x = 0;                // bytes 5-6, big-endian
  uint16_t window_y = 0;                // bytes 7-8, big-endian
  bool operator==(const DeviceStatus&) const = default;
};
[[nodiscard]] DeviceStatus DecodeStatus(std::span<const uint8_t, kStatusBytes> answer);

}  // namespace transport::frame_pair
