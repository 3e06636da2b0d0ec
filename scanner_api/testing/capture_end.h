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
