// Result codes the scanner models hand to the scanner API. The API passes them on to its callers
// unchanged, so each value is the public code of the same name (QVS_ERR_...) and must never
// change; the models name them here once instead of each keeping its own copy.
//
// Capture operations of the sensor interface report 1 (or 0) for success and these negative
// codes for the failures the caller must tell apart.
#pragma once

namespace sensor {

// The model's image size differs from the caller's width x height.
inline constexpr int kSizeMismatch = -1;
// Network scanner device statuses.
inline constexpr int kDeviceNotResponding = -10;
inline constexpr int kCaptureTimeout = -11;
inline constexpr int kUsbTransferTimeout = -12;
// A slot the model does not offer.
inline constexpr int kNotSupported = -111;
inline constexpr int kInvalidParameters = -112;
// The device index is -1: the object has no open device.
inline constexpr int kDeviceNotOpen = -202;
// Nothing was captured (the caller's buffer is filled with 255).
inline constexpr int kCaptureFailed = -212;
// The fake-finger judgement found the finger fake.
inline constexpr int kFakeFinger = -221;
// A finger already lay on the sensor when the capture began.
inline constexpr int kFingerOnSensor = -231;
// The network scanner's verification found no match.
inline constexpr int kNotMatched = -502;

}  // namespace sensor
