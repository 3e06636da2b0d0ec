// A joinable worker thread with a stop request, owned by whoever starts it.
//
// Wraps std::jthread: the destructor requests stop and joins, so a thread can
// never outlive its owner. The body receives a std::stop_token to poll.
//
// Thread-safety: Start/Join from the owning thread; RequestStop from any.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace platform {

class Thread {
 public:
  Thread() = default;
  ~Thread() {
    RequestStop();
    Join();
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `body`; returns false when a thread is already running or the system refuses a new
  // one (the body then never runs).
  bool Start(std::function<void(std::stop_token)> body, std::string name = {});

  void RequestStop() { thread_.request_stop(); }
  // The running body's stop source: another thread may ask it to stop
  // without waiting for (or locking around) this object.
  std::stop_source StopSource() { return thread_.get_stop_source(); }

  // Waits for the body to return (without requesting stop). Safe when not
  // started; a thread joining itself is detached instead of deadlocking.
  void Join();

  bool Joinable() const { return thread_.joinable(); }
  const std::string& Name() const { return name_; }

 private:
  std::jthread thread_;
  std::string name_;
};

}  // namespace platform
