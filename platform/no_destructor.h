// NoDestructor<T>: a process-wide object built on first use and never
// destroyed. The kit's threads may still run while the process exits (a
// program that ends without uninitialising the kit, a halted Java VM), so
// what they use must outlive them. The object lives in the holder's own
// static storage, not on the heap: a library that is unloaded leaves no
// allocation of the holder's behind.
//
//   Clock& SystemClock() {
//     static NoDestructor<SteadyClock> clock;
//     return *clock;
//   }
#pragma once

#include <new>
#include <utility>

namespace platform {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  // Trivial: T's destructor never runs, and nothing is registered for exit.
  ~NoDestructor() = default;
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return *get(); }
  T* operator->() { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
