/*
 * Waits for captures to end by polling QVS_IsCapturing; the abort helpers and the scope guard are
 * built on that one wait. Codes of refused QVS_ calls are handed back unchanged. Starting a
 * capture stands apart: it repeats the start with a growing timeout.
 */
#include "scanner_api/testing/capture_end.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "scanner_api/core/qvs_api.h"

namespace scanner_api::testing {
namespace {

constexpr std::chrono::milliseconds kCaptureEndPoll{1};

}  // namespace

int AwaitCaptureEnd(void* handle, std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int capturing = 1;
    const int result = QVS_IsCapturing(handle, &capturing);
    if (result != QVS_OK) return result;
    if (capturing == 0) return QVS_OK;
    // The clock is read after the state, so even a bound of zero polls once, and a capture that
    // ended during the last sleep counts as ended.
    if (std::chrono::steady_clock::now() >= deadline) return QVS_ERR_CAPTURE_RUNNING;
    std::this_thread::sleep_for(kCaptureEndPoll);
  }
}

int AbortCapturingAndAwaitEnd(void* handle, std::chrono::steady_clock::duration bound) {
  const int aborted = QVS_AbortCapturing(handle);
  if (aborted != QVS_OK) return aborted;
  return AwaitCaptureEnd(handle, bound);
}

int AwaitCaptureEndAbortingAfter(void* handle, std::chrono::steady_clock::duration give_up_after,
                                 std::chrono::steady_clock::duration bound) {
  const int ended = AwaitCaptureEnd(handle, give_up_after);
  // Only a wait that ran out leads to the abort; the two waits together may last `give_up_after`
  // plus `bound`.
  if (ended != QVS_ERR_CAPTURE_RUNNING) return ended;
  return AbortCapturingAndAwaitEnd(handle, bound);
}

int StartCapturingWithTime(void* handle, int timeout_ms, int longest_ms,
                           QVS_CaptureCallback callback, void* user) {
  int started = QVS_ERR_NOT_SUPPORTED;
  // With 500 and 2000 the tries use 500, 1000 and 2000 ms. `timeout_ms` must be above zero, as
  // doubling zero never gets past `longest_ms`.
  for (int timeout = timeout_ms; started == QVS_ERR_NOT_SUPPORTED && timeout <= longest_ms;
       timeout *= 2) {
    const int set = QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout);
    if (set != QVS_OK) return set;
    started = QVS_StartCapturing(handle, callback, user);
  }
  return started;
}

CaptureEndGuard::~CaptureEndGuard() {
  int capturing = 0;
  if (QVS_IsCapturing(handle_, &capturing) != QVS_OK || capturing == 0) return;
  if (AbortCapturingAndAwaitEnd(handle_) == QVS_ERR_CAPTURE_RUNNING) {
    std::fprintf(stderr, "a capture did not end within %lld s of its abort\n",
                 static_cast<long long>(kCaptureEndBound.count()));
    std::abort();
  }
}

}  // namespace scanner_api::testing
