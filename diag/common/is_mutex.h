// The framework's mutex: non-recursive and try-lockable. It is neither
// copyable nor movable, so a copy of a structure embedding one can never
// lock, unlock or destroy the lock of the structure it came from.
//
// Satisfies Lockable: use it with std::lock_guard / std::unique_lock.
#pragma once

#include <mutex>

namespace diag {

class CISMutex {
 public:
  CISMutex() = default;
  virtual ~CISMutex() = default;
  CISMutex(const CISMutex&) = delete;
  CISMutex& operator=(const CISMutex&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

}  // namespace diag
