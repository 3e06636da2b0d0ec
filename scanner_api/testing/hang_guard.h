// HangGuard: ends the test program when the scope it guards has not ended
// within a bound. A test of calls that may deadlock (an abort from a capture
// callback waiting for another scanner's callback) cannot join a thread that
// never returns, nor free what such a thread still reads: the guard reports
// what hung and ends the process at once, so the test fails within its
// bound and never holds the test run.
//
// The bound is a hang guard only: generous for a loaded machine or a
// sanitizer tree, far below the run's own timeout.
//
// Thread-safety: construct and destroy on one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/thread.h"

namespace scanner_api::testing {

class HangGuard {
 public:
  HangGuard(std::chrono::steady_clock::duration bound, std::string what);
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  platform::Thread watch_;
};

}  // namespace scanner_api::testing
