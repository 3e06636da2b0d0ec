#include "platform/thread.h"

#include <pthread.h>

namespace platform {

bool Thread::Start(std::function<void(std::stop_token)> body, std::string name) {
  if (thread_.joinable()) return false;
  name_ = std::move(name);
  thread_ = std::jthread(std::move(body));
  if (!name_.empty()) {
    // Linux limits thread names to 15 characters; the name only helps debuggers.
    pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
  }
  return true;
}

void Thread::Join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace platform
