// The Quillon family's vendor requests: the logical codes the family's code
// asks for, and each model's map from a logical code to the request byte it
// sends. The family's code never names a request byte itself except for the
// three fixed ones below, so one model's firmware can move its requests
// without touching the shared code. A logical code a model does not map
// becomes request 0, which the firmware refuses.
#pragma once

#include <cstdint>

#include "transport/frame_pair/protocol.h"

namespace diag::quillon {

// Logical codes the diagnosis program uses.
inline constexpr int kLogicalLight = 1;            // 1 byte out
inline constexpr int kLogicalStartFrame = 5;       // 1 byte out, 0 = a whole frame
inline constexpr int kLogicalSerial = 8;           // 32 bytes in
inline constexpr int kLogicalRegisterPacket = 21;  // {address, n[, data]} out
inline constexpr int kLogicalRegisterData = 22;    // n bytes in
inline constexpr int kLogicalEepromPacket = 23;    // {I2C address, high, low, n[, data]} out
inline constexpr int kLogicalEepromData = 24;      // n bytes in
inline constexpr int kLogicalCalibrationAddress = 28;
inline constexpr int kLogicalCalibrationValue = 29;
inline constexpr int kLogicalSensorSettings = 30;  // 15 bytes out
inline constexpr int kLogicalLightMode = 32;
inline constexpr int kLogicalFrameRequestA = 45;  // 6 bytes in
inline constexpr int kLogicalFrameRequestB = 46;  // 6 bytes in
inline constexpr int kLogicalFrameDone = 51;      // 1 byte out

// Requests sent with fixed bytes whatever the model; their bytes and shapes
// are those of the frame-pair family's table.
inline constexpr uint8_t kSpeedQueryRequest =
    transport::frame_pair::request::kSpeedQuery.code;  // 1 byte in
inline constexpr uint8_t kSpeedEchoRequest =
    transport::frame_pair::request::kSpeedEcho.code;  // 1 byte out
inline constexpr uint8_t kDeviceInfoBlockRequest =
    transport::frame_pair::request::kDeviceInfoBlock.code;  // 64 bytes in

enum class RequestMap {
  kBase,  // the logical code itself
  kDkR400,
  kDkR410,  // DkR410 and DkR500
  kDkR550,
  kDkR600,  // DkR600 and DkR700
};

// The request byte of `logical` under `map`; 0 when the map has none.
uint8_t RequestCodeOf(RequestMap map, int logical);

}  // namespace diag::quillon
