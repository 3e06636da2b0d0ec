/*
 * Runs one procedure at a time on a thread, with a flag that falls when the body returns or the
 * thread fails to start.
 */
#include "enroll_ui/dialogs/dialog_worker.h"

namespace enroll_ui {

bool DialogWorker::Start(std::function<void()> body) {
  WaitPumping();
  // Raised before the start: a quick body could otherwise lower it first and leave it stuck at
  // true.
  running_ = true;
  const bool started = thread_.Start([this, body = std::move(body)](std::stop_token) {
    body();
    running_ = false;
  });
  if (!started) running_ = false;
  return started;
}

void DialogWorker::WaitPumping() {
  if (running_.load()) view_.WaitPumping([this] { return !running_.load(); });
  thread_.Join();
}

}  // namespace enroll_ui
