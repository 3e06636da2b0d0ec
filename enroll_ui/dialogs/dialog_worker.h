// A dialog's worker thread. The dialog's thread starts it for one procedure
// (a capture and what follows); Running() is true until the procedure has
// returned. Starting again, and ending the dialog, first wait for the
// previous run while the window keeps handling its events (the run may be
// blocked on a window call), so two runs never overlap and the dialog never
// goes before its worker.
//
// Thread-safety: Start, WaitPumping and Join on the dialog's thread;
// Running from any thread.
#pragma once

#include <atomic>
#include <functional>

#include "enroll_ui/dialogs/view.h"
#include "platform/thread.h"

namespace enroll_ui {

class DialogWorker {
 public:
  explicit DialogWorker(View& view) : view_(view) {}
  ~DialogWorker() { thread_.Join(); }
  DialogWorker(const DialogWorker&) = delete;
  DialogWorker& operator=(const DialogWorker&) = delete;

  // Waits for the previous run, then runs `body` on a new thread. False
  // when no thread could be started.
  bool Start(std::function<void()> body);
  bool Running() const { return running_.load(); }
  // Waits, handling events, until the current run (if any) has returned.
  void WaitPumping();

 private:
  View& view_;
  std::atomic<bool> running_{false};
  platform::Thread thread_;
};

}  // namespace enroll_ui
