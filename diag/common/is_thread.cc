/*
 * Runs callables on worker threads and waits for them through shared records, copying or moving
 * handles out under the holder's lock and joining only after releasing it.
 */
#include "diag/common/is_thread.h"

namespace diag {

void ISThreadRecord::Start(std::function<void()> body) {
  thread_.Start([body = std::move(body)](std::stop_token) { body(); }, "diag worker");
}

void ISThreadRecord::Join() {
  std::lock_guard lock(join_mutex_);
  thread_.Join();  // a no-op once joined; detaches instead of joining itself
}

void CISThread::JoinCurrent() {
  ISThreadHandle current;
  {
    std::lock_guard lock(mutex_);
    // Taking the handle out makes Current() null before the join has finished.
    current = std::move(current_);
    current_.reset();
  }
  // Joined outside the lock so Current() and Remember() never wait for a worker.
  if (current) current->Join();
}

void CISThread::JoinAll() {
  std::vector<ISThreadHandle> remembered;
  {
    std::lock_guard lock(mutex_);
    // The copied handles keep each record alive while Remember() may grow the list.
    remembered = remembered_;
  }
  for (const ISThreadHandle& thread : remembered) thread->Join();
  JoinCurrent();
}

size_t CISThread::Remember(const ISThreadHandle& thread) {
  std::lock_guard lock(mutex_);
  if (thread) {
    bool known = false;
    // Compares record identity, so a repeated handle adds nothing.
    for (const ISThreadHandle& entry : remembered_) known = known || entry == thread;
    if (!known) remembered_.push_back(thread);
  }
  return remembered_.size();
}

ISThreadHandle CISThread::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void SleepMilliseconds(platform::Clock& clock, int ms) {
  // Without the test, -1 would convert to 4294967295 ms.
  if (ms > 0) clock.SleepMs(static_cast<uint32_t>(ms));
}

}  // namespace diag
