// The bookkeeping every in-process server keeps to answer DllCanUnloadNow:
// one lock count per server library, raised by every live object (class
// objects included) and by IClassFactory::LockServer, plus a pin for
// servers that started something they cannot stop (a GUI toolkit), after
// which the library must stay loaded.
//
// RefCount is the atomic reference count objects embed: objects may be
// released on other threads than the one that made them.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <atomic>

#include "platform/com/com_types.h"

namespace platform::com {

class ServerModule {
 public:
  void Lock() { locks_.fetch_add(1, std::memory_order_relaxed); }
  void Unlock() { locks_.fetch_sub(1, std::memory_order_acq_rel); }
  int LockCount() const { return locks_.load(std::memory_order_acquire); }

  // The library may never be unloaded from now on.
  void Pin() { pinned_.store(true, std::memory_order_release); }
  bool Pinned() const { return pinned_.load(std::memory_order_acquire); }

  // The answer of DllCanUnloadNow.
  HRESULT CanUnloadNow() const { return LockCount() == 0 && !Pinned() ? S_OK : S_FALSE; }

 private:
  std::atomic<int> locks_{0};
  std::atomic<bool> pinned_{false};
};

// An object's reference count, starting at 1 (the creator's reference).
class RefCount {
 public:
  ULONG AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The count left; 0 means the caller frees the object.
  ULONG Release() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<ULONG> count_{1};
};

// Keeps the module locked while the owning object lives.
class ModuleLockHolder {
 public:
  explicit ModuleLockHolder(ServerModule& module) : module_(module) { module_.Lock(); }
  ~ModuleLockHolder() { module_.Unlock(); }
  ModuleLockHolder(const ModuleLockHolder&) = delete;
  ModuleLockHolder& operator=(const ModuleLockHolder&) = delete;
  ServerModule& module() const { return module_; }

 private:
  ServerModule& module_;
};

}  // namespace platform::com
