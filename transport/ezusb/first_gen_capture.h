// One image capture of the first-generation scanner: a probe read that
// finds the stream's phase, the read offset that aligns the frame, four
// reads of the frame, and its decoding into the caller's 280 x 320 image.
//
// Thread-safety: as the handle's (one capture per handle at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/clock.h"
#include "transport/ezusb/ezusb_device_access.h"

namespace transport::ezusb {

inline constexpr size_t kProbeReadBytes = 1600;
inline constexpr size_t kFrameReadBytes = 64000;
inline constexpr int kFrameReads = 4;
inline constexpr size_t kCaptureBufferBytes = kFrameReads * kFrameReadBytes;
// The stream bytes decoded of a frame: 305 lines.
inline constexpr size_t kDecodedStreamBytes = 239730;
inline constexpr int kAlignedFirstLine = 304;

// The read offset a probe whose first line is `first_line` asks for: the
// stream bytes up to line 304, in whole 64-byte blocks.
[[nodiscard]] uint32_t ReadOffsetForFirstLine(int first_line);

// Asked between the requests of a capture: true once the capture is to end
// (its caller aborted it or its time is up). An empty one never asks to.
using CaptureStop = std::function<bool()>;

// A request the device answered this late or later (each takes up to the
// driver's 5 s): the device takes its time.
inline constexpr platform::Millis kSlowAnswerMs = 500;

// 1 when a frame was read and decoded into `image`; 0 when a read failed or
// came short, no line start was found, or `stop` ended the capture between
// two requests (the image is then untouched). `stop` is asked between every
// two requests, so a capture ends within the one request under way when it
// is to end; the driver's requests take no timeout of their own to shorten.
// A data request and its read go out as one, though, unless the device took
// kSlowAnswerMs or more over the request: a device that answers at once has
// its bytes taken before the capture ends.
// Request 0xF1 with value 0 follows the reads whatever they gave, but for a
// capture that `stop` ends after a request the device left unanswered or
// answered only after kSlowAnswerMs (timed on `clock`): such a device would
// keep the caller waiting as long for the off request, long after the
// capture was to end.
[[nodiscard]] int EzusbCaptureImage(DeviceHandle handle, std::span<uint8_t> image,
                                    const CaptureStop& stop = {},
                                    platform::Clock& clock = platform::SystemClock());

}  // namespace transport::ezusb
