// Recursive lock with explicit Enter/Leave, for code whose lock spans calls
// (a capture worker holds its scanner's section for the whole capture), and
// `CriticalSection::Guard` for scoped use.
//
// Thread-safety: the usual recursive-mutex rules; Leave only on the owner.
#pragma once

#include <mutex>

namespace platform {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  [[nodiscard]] bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }

  // BasicLockable, so std::lock_guard / std::unique_lock work too.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

  class Guard {
   public:
    explicit Guard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~Guard() { cs_.Leave(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CriticalSection& cs_;
  };

 private:
  std::recursive_mutex mutex_;
};

}  // namespace platform
