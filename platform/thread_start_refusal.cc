#include "platform/thread_start_refusal.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/no_destructor.h"

namespace platform {
namespace {

// The refusals in force. Only tests create them; an empty list costs Start one lock.
struct Refusals {
  std::mutex mutex;
  std::vector<ThreadStartRefusal*> active;
};

Refusals& InForce() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static NoDestructor<Refusals> refusals;
  return *refusals;
}

}  // namespace

ThreadStartRefusal::ThreadStartRefusal(std::string prefix) : prefix_(std::move(prefix)) {
  Refusals& r = InForce();
  std::lock_guard hold(r.mutex);
  r.active.push_back(this);
}

ThreadStartRefusal::~ThreadStartRefusal() {
  Refusals& r = InForce();
  std::lock_guard hold(r.mutex);
  r.active.erase(std::remove(r.active.begin(), r.active.end(), this), r.active.end());
}

bool ThreadStartRefusal::Refuses(std::string_view name) {
  Refusals& r = InForce();
  std::lock_guard hold(r.mutex);
  for (ThreadStartRefusal* refusal : r.active) {
    if (name.substr(0, refusal->prefix_.size()) == refusal->prefix_) {
      ++refusal->refused_;
      return true;
    }
  }
  return false;
}

}  // namespace platform
