// Ending a stream or an automatic capture before what its callback reads goes
// out of scope. QVS_AbortCapturing only asks the capture to stop and returns
// at once: the worker may still call the callback until the capture has
// ended, which QVS_IsCapturing tells by reading 0 (no callback runs after
// that). A test, a benchmark or a helper that started a capture with a
// callback into its own data ends it with these before that data goes.
//
// The waits are bounded only against a hang: a loaded machine or a
// sanitizer tree may take long to end a capture, and that is no fault.
//
// Thread-safety: as the QVS_ functions they call.
#pragma once

#include <chrono>

#include "scanner_api/core/qvs_api.h"

namespace scanner_api::testing {

// Long enough for any capture that ends at all, however busy the machine.
inline constexpr std::chrono::seconds kCaptureEndBound{120};

// Polls QVS_IsCapturing on `handle` until it reads 0: QVS_OK then, the call's
// code when it refuses the handle, QVS_ERR_CAPTURE_RUNNING when `bound` has
// passed first.
[[nodiscard]] int AwaitCaptureEnd(void* handle,
                                  std::chrono::steady_clock::duration bound = kCaptureEndBound);

// QVS_AbortCapturing on `handle`, then AwaitCaptureEnd: QVS_OK once the
// capture has ended, the abort's code when it was refused.
[[nodiscard]] int AbortCapturingAndAwaitEnd(
    void* handle, std::chrono::steady_clock::duration bound = kCaptureEndBound);

// Lets the capture on `handle` run for `give_up_after` at most, then aborts
// it; either way waits for its end as AwaitCaptureEnd does (an automatic
// capture has no timeout of its own).
[[nodiscard]] int AwaitCaptureEndAbortingAfter(
    void* handle, std::chrono::steady_clock::duration give_up_after,
    std::chrono::steady_clock::duration bound = kCaptureEndBound);

// QVS_StartCapturing with the capture timeout (parameter 201) at
// `timeout_ms`. The start counts against that time, and a start that used it
// up is refused (QVS_ERR_NOT_SUPPORTED): on a loaded machine a start frame
// and its background may outlast a short timeout. Such a start is tried again
// with twice the time, up to `longest_ms`. The last start's code.
[[nodiscard]] int StartCapturingWithTime(void* handle, int timeout_ms, int longest_ms,
                                         QVS_CaptureCallback callback, void* user);

// Ends the capture running on `handle`, if any, when it goes out of scope:
// declared right after what the callback reads, it ends the capture on every
// way out of that scope, a failed assertion's early return included. A
// handle the API no longer knows (after QVS_Uninit) has no capture left. A
// capture that does not end within the bound ends the program, as freeing
// what its worker still reads would be worse than stopping there.
class CaptureEndGuard {
 public:
  explicit CaptureEndGuard(void* handle) : handle_(handle) {}
  ~CaptureEndGuard();
  CaptureEndGuard(const CaptureEndGuard&) = delete;
  CaptureEndGuard& operator=(const CaptureEndGuard&) = delete;

 private:
  void* handle_;
};

}  // namespace scanner_api::testing
