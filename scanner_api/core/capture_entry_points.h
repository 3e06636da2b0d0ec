// Capture entry points for callers that must know more than the QVS_
// functions tell: the Java natives free the callback target of a capture
// when that capture ends (a handle is a table position and may name another
// scanner by then), give Java an abort after which no callback runs, and
// copy the image into a block of known size.
//
// Thread-safety: as the QVS_ functions they stand beside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "scanner_api/core/capture_control.h"
#include "scanner_api/core/qvs_api.h"

namespace scanner_api {

// QVS_StartCapturing and QVS_StartAutoCapture with an end notice: `on_end`
// (may be null) is called with `user` once the started capture has ended.
int StartCapturingUntilEnd(void* handle, QVS_CaptureCallback callback, void* user,
                           CaptureEndCallback on_end);
int StartAutoCaptureUntilEnd(void* handle, QVS_CaptureCallback callback, void* user,
                             CaptureEndCallback on_end);

// QVS_AbortCapturing that returns once the capture it stopped has ended
// (its last callback returned, its end told; a capture another thread
// starts meanwhile is not waited for). Inside a capture callback, of the
// scanner's own capture or another's, it cannot wait (the capture waited for
// may be waiting in its callback for the caller's): `*waited` (may be null)
// then reads false and it returns at once, as QVS_AbortCapturing does.
int AbortCapturingAndWait(void* handle, bool* waited);

// QVS_GetCaptureImageBuffer into a block of `capacity` bytes: the size is
// checked under the image lock, so a size change from another thread (image
// size mode) cannot overrun the block. -112 when the image does not fit;
// `*copied` (not null) receives the bytes copied.
int GetCaptureImageBufferInto(void* handle, unsigned char* image, size_t capacity, size_t* copied);

// The same into `image`, which is resized to the image: for a caller whose
// destination may be far longer than the image (a Java array), so that no
// block of the destination's length is ever allocated. Empty on failure.
int CopyCaptureImage(void* handle, size_t capacity, std::vector<uint8_t>* image);

// QVS_Uninit at the end of a program that may have called exit from a
// capture callback: the worker threads in `left` are waiting inside their
// callback for the very program end that runs this, so their captures are
// neither aborted nor waited for, and their records are kept for good
// (freeing one would join its worker). Everything else ends as in QVS_Uninit.
int UninitLeavingWorkers(const std::vector<std::thread::id>& left);

}  // namespace scanner_api
