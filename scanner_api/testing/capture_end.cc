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
    if (std::chrono::steady_clock::now() >= deadline) return QVS_ERR_CAPTURE_RUNNING;
    std::this_thread::sleep_for(kCaptureEndPoll);
  }
}

int AbortCapturingAndAwaitEnd(void* handle, std::chrono::steady_clock::duration bound) {
  const int aborted = QVS_AbortCapturing(handle);
  if (aborted != QVS_OK) return aborted;
  return AwaitCaptureEnd(handle, bound);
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
