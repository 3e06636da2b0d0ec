/*
 * Runs a watch thread that waits until the destructor reports the end of the scope or the deadline
 * passes, and in the latter case ends the process.
 */
#include "scanner_api/testing/hang_guard.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace scanner_api::testing {

HangGuard::HangGuard(std::chrono::steady_clock::duration bound, std::string what) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
  (void)watch_.Start(
      [this, deadline, seconds, what = std::move(what)](std::stop_token) {
        std::unique_lock<std::mutex> hold(mutex_);
        // The predicate also catches a `done_` set before this wait began.
        if (ended_.wait_until(hold, deadline, [this] { return done_; })) return;
        std::fprintf(stderr, "HANG: %s did not end within %lld s\n", what.c_str(), seconds);
        std::fflush(stdout);
        std::fflush(stderr);
        // _Exit runs no destructors and need not flush streams, hence the flushes above.
        std::_Exit(EXIT_FAILURE);
      },
      "hang-guard");
}

HangGuard::~HangGuard() {
  {
    // Released before Join, since the watch thread needs the mutex to return.
    std::lock_guard<std::mutex> hold(mutex_);
    done_ = true;
  }
  ended_.notify_all();
  watch_.Join();
}

}  // namespace scanner_api::testing
