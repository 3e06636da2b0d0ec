// One thread that runs agent operations in the order they were posted, so a
// stop that waits 20 s for the agent never blocks the dialog that asked.
//
// Thread-safety: Post from any thread; Stop from the owner.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/thread.h"

namespace agent_ctrl {

class AgentWorker {
 public:
  AgentWorker();
  ~AgentWorker() { Stop(); }
  AgentWorker(const AgentWorker&) = delete;
  AgentWorker& operator=(const AgentWorker&) = delete;

  // Queues `task`; false (and dropped) once Stop has begun.
  bool Post(std::function<void()> task);

  // Lets the running task finish, drops the queued ones and joins.
  void Stop();

  // Blocks until every task posted so far has run (tests and Quit).
  void Drain();

 private:
  void Run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
  bool busy_ = false;
  platform::Thread thread_;
};

}  // namespace agent_ctrl
