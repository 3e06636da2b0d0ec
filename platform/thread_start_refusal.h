// ThreadStartRefusal: a test seam that plays a system refusing new threads (out of threads or
// memory). While an object lives, platform::Thread::Start of a thread whose name begins with the
// object's prefix meets the std::system_error that std::thread throws on such a refusal, so a
// test can show how its owner copes with a start that never happens.
//
// Example:
//   platform::ThreadStartRefusal refusal("type6-");
//   EXPECT_EQ(sensor.StartStreaming(), 0);
//   EXPECT_EQ(refusal.refused(), 1);
//
// Tests only: no product code creates one, and without one Start asks the system alone.
// Thread-safety: Refuses may be asked from any thread while objects come and go.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace platform {

class ThreadStartRefusal {
 public:
  // Refuses the starts of threads whose name begins with `prefix` (an empty prefix refuses every
  // start).
  explicit ThreadStartRefusal(std::string prefix);
  ~ThreadStartRefusal();
  ThreadStartRefusal(const ThreadStartRefusal&) = delete;
  ThreadStartRefusal& operator=(const ThreadStartRefusal&) = delete;

  // The starts this object refused so far.
  int refused() const { return refused_.load(); }

  // Whether a start of the thread named `name` is to be refused now; counts the refusal.
  static bool Refuses(std::string_view name);

 private:
  const std::string prefix_;
  std::atomic<int> refused_{0};
};

}  // namespace platform
