// The result of a device's last command, and each thread's own share of it.
//
// A diagnosis device keeps the result of the last command that its
// dispatcher or a model's hook handled, for anyone to read. Commands run on
// several threads at once (the caller's, the capture worker's light command,
// posted commands), so a dispatcher that reads that result back after a hook
// stored it may find another thread's result there: an empty poll for frames
// (-786) once ended a capture worker whose light command had succeeded.
// While a thread handles a command (a Scope is open on it), what it stores is
// also kept for that thread, and ThisThreads hands it back.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace diag {

class DeviceCommandResult {
 public:
  // A command handled on the calling thread; commands may nest.
  class Scope {
   public:
    explicit Scope(DeviceCommandResult& owner);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    DeviceCommandResult& owner_;
  };

  // Becomes the last result, and the calling thread's within its command.
  void Store(int result);
  // The last result stored by any thread.
  int Load() const { return last_.load(); }
  // What the calling thread stored within its command; the last result when
  // it stored nothing or handles no command.
  int ThisThreads() const;

 private:
  struct ThreadShare {
    int depth = 0;  // open scopes
    bool stored = false;
    int result = 0;
  };

  std::atomic<int> last_{0};
  mutable std::mutex mutex_;
  std::map<std::thread::id, ThreadShare> threads_;  // threads with a scope open
};

}  // namespace diag
