// The thread holder: starts worker threads and joins them before it starts
// the next one. A holder can also remember threads started by another holder
// (a device runs posted commands through two holders in turn, each
// remembering the other's current thread), so Start waits for those too.
//
// Threads are shared records: the same thread may be current in one holder
// and remembered by another; it stays alive while either refers to it and is
// joined exactly once, whichever holder gets there first.
//
// Thread-safety: every member may be called from any thread. A thread never
// joins itself (a command thread that starts the next command on the holder
// running it leaves itself to be joined later).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "diag/common/is_mutex.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace diag {

class ISThreadRecord {
 public:
  void Start(std::function<void()> body);
  // Joins once; later calls (from any holder) return at once.
  void Join();

 private:
  std::mutex join_mutex_;
  platform::Thread thread_;
};

using ISThreadHandle = std::shared_ptr<ISThreadRecord>;

class CISThread {
 public:
  CISThread() = default;
  ~CISThread() { JoinCurrent(); }
  CISThread(const CISThread&) = delete;
  CISThread& operator=(const CISThread&) = delete;

  // Waits for every remembered thread and the current one, then runs
  // fn(args...) on a new thread, which becomes current. The arguments are
  // copied into the thread.
  template <typename Fn, typename... Args>
  bool Start(Fn&& fn, Args&&... args) {
    JoinAll();
    std::lock_guard lock(mutex_);
    auto record = std::make_shared<ISThreadRecord>();
    record->Start([fn = std::forward<Fn>(fn), ... args = std::forward<Args>(args)]() mutable {
      std::invoke(fn, args...);
    });
    current_ = std::move(record);
    return true;
  }

  void JoinCurrent();
  // Remembered threads first (they stay remembered), then the current one.
  void JoinAll();
  // Adds a thread to wait for at the next Start; returns how many are remembered.
  size_t Remember(const ISThreadHandle& thread);

  // The thread started last (null when none or already joined).
  ISThreadHandle Current() const;

 private:
  mutable CISMutex mutex_;
  ISThreadHandle current_;
  std::vector<ISThreadHandle> remembered_;
};

// Blocks for `ms` milliseconds of `clock`; 0 or less returns at once.
void SleepMilliseconds(platform::Clock& clock, int ms);

}  // namespace diag
