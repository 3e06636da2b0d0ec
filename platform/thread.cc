#include "platform/thread.h"

#include <pthread.h>

#include <new>
#include <system_error>

#include "platform/thread_start_refusal.h"

namespace platform {
namespace {

// A thread of the system, which refuses it by throwing std::system_error (a test seam may play
// that refusal).
std::jthread Launch(std::function<void(std::stop_token)> body, const std::string& name) {
  if (ThreadStartRefusal::Refuses(name))
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread start refused");
  return std::jthread(std::move(body));
}

}  // namespace

bool Thread::Start(std::function<void(std::stop_token)> body, std::string name) {
  if (thread_.joinable()) return false;
  name_ = std::move(name);
  // A system out of threads or memory refuses the start: that is a failed start for the owner to
  // report, never an exception through its flags and the C API above it.
  try {
    thread_ = Launch(std::move(body), name_);
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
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
