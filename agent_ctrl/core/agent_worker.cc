/*
 * A single thread takes tasks from a queue in posting order; one mutex guards the queue and both
 * flags, and one condition variable serves the thread and Drain callers alike.
 */
#include "agent_ctrl/core/agent_worker.h"

namespace agent_ctrl {

AgentWorker::AgentWorker() {
  thread_.Start([this](std::stop_token stop) { Run(stop); }, "agent-worker");
}

bool AgentWorker::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    tasks_.push_back(std::move(task));
  }
  // Waking a single waiter could pick a Drain caller and leave the worker asleep.
  wake_.notify_all();
  return true;
}

void AgentWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    tasks_.clear();
  }
  thread_.RequestStop();
  wake_.notify_all();
  thread_.Join();
}

void AgentWorker::Drain() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return stopped_ || (tasks_.empty() && !busy_); });
}

void AgentWorker::Run(std::stop_token stop) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [this] { return !tasks_.empty(); });
      if (stop.stop_requested() || tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      // Set under the same lock as the pop, so Drain never finds the queue empty before this task
      // has finished.
      busy_ = true;
    }
    task();
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    wake_.notify_all();
  }
}

}  // namespace agent_ctrl
