// The status word a worker thread shares with its owner. The owner sets run
// or stop-request; the worker polls the word once per pass and sets finished
// as its last action. Writes are serialised by the flag's mutex; reads are
// lock-free atomic loads, so polling never waits for a writer.
#pragma once

#include <atomic>
#include <mutex>

#include "diag/common/is_mutex.h"

namespace diag {

enum kISThreadStatus : int {
  kISThreadIdle = 0,
  kISThreadRun = 1,
  kISThreadPause = 3,  // treated like idle by every worker
  kISThreadStopRequest = 4,
  kISThreadFinished = 5,
};

template <typename Status>
class CISFlag {
 public:
  CISFlag() = default;
  CISFlag(const CISFlag&) = delete;
  CISFlag& operator=(const CISFlag&) = delete;

  void Set(Status value) {
    std::lock_guard lock(mutex_);
    status_.store(static_cast<int>(value), std::memory_order_release);
  }

  // Callers that may hold no flag pass a null pointer; nothing happens then.
  static void Set(CISFlag* flag, Status value) {
    if (flag != nullptr) flag->Set(value);
  }

  Status Get() const { return static_cast<Status>(status_.load(std::memory_order_acquire)); }

 private:
  CISMutex mutex_;
  std::atomic<int> status_{0};
};

using CISThreadFlag = CISFlag<kISThreadStatus>;

}  // namespace diag
