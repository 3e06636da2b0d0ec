/*
 * Keeps the latest result in one atomic, and a copy per thread in a map entry that exists only
 * while that thread has a scope open.
 */
#include "diag/common/device_command_result.h"

namespace diag {

DeviceCommandResult::Scope::Scope(DeviceCommandResult& owner) : owner_(owner) {
  std::lock_guard hold(owner_.mutex_);
  ++owner_.threads_[std::this_thread::get_id()].depth;
}

DeviceCommandResult::Scope::~Scope() {
  std::lock_guard hold(owner_.mutex_);
  const auto found = owner_.threads_.find(std::this_thread::get_id());
  // Only the outermost scope drops the entry, so a result stored in a nested command stays
  // readable in the command around it.
  if (found != owner_.threads_.end() && --found->second.depth == 0) owner_.threads_.erase(found);
}

void DeviceCommandResult::Store(int result) {
  last_.store(result);
  std::lock_guard hold(mutex_);
  const auto found = threads_.find(std::this_thread::get_id());
  if (found == threads_.end()) return;
  found->second.stored = true;
  found->second.result = result;
}

int DeviceCommandResult::ThisThreads() const {
  std::lock_guard hold(mutex_);
  const auto found = threads_.find(std::this_thread::get_id());
  if (found == threads_.end() || !found->second.stored) return last_.load();
  return found->second.result;
}

}  // namespace diag
