// Capture entry points for callers that must know more than the QVS_
// functions tell: the Java natives free the callback target of a capture
// when that capture ends (a handle is a table position and may name another
// scanner by then), give Java an abort after which no callback runs, and
// copy the image into a block of known size.
//
// Thread-safety: as the QVS_ functions they stand beside.
#pragma once

#include <cstddef>

#include "scanner_api/core/capture_control.h"
#include "scanner_api/core/qvs_api.h"

namespace scanner_api {

// QVS_StartCapturing and QVS_StartAutoCapture with an end notice: `on_end`
// (may be null) is called with `user` once the started capture has ended.
int StartCapturingUntilEnd(void* handle, QVS_CaptureCallback callback, void* user,
                           CaptureEndCallback on_end);
int StartAutoCaptureUntilEnd(void* handle, QVS_CaptureCallback callback, void* user,
                             CaptureEndCallback on_end);

// QVS_AbortCapturing that returns once the scanner's streaming or automatic
// worker has ended. Called from that worker's own callback it cannot wait:
// `*waited` (may be null) then reads false and the capture ends after the
// callback returns, as it does after QVS_AbortCapturing.
int AbortCapturingAndWait(void* handle, bool* waited);

// QVS_GetCaptureImageBuffer into a block of `capacity` bytes: the size is
// checked under the image lock, so a size change from another thread (image
// size mode) cannot overrun the block. -112 when the image does not fit;
// `*copied` (not null) receives the bytes copied.
int GetCaptureImageBufferInto(void* handle, unsigned char* image, size_t capacity, size_t* copied);

}  // namespace scanner_api
