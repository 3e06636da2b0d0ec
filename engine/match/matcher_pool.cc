/*
 * Lends working copies to matching calls and keeps live handles, the codec and a probe counter in
 * one process-wide object. A call claims a free slot, adopts the handle's state into its copy, and
 * the lease's destructor frees the slot. Pool and registry have separate locks, so lookups never
 * wait for slot searches.
 */
#include "engine/match/matcher_pool.h"

namespace engine {

CopyLease::~CopyLease() { owner_->ReleaseMatcherCopy(slot_); }

MatcherProcess& MatcherProcess::Instance() {
  static MatcherProcess process;
  return process;
}

std::unique_ptr<CopyLease> MatcherProcess::AcquireMatcherCopy(MatcherHandle& handle) {
  WorkingCopy* copy = nullptr;
  size_t slot = 0;
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    while (slot < pool_.size() && pool_[slot].inUse) ++slot;
    // Copies sit behind unique_ptr, so growing the vector leaves already borrowed pointers valid.
    if (slot == pool_.size()) pool_.push_back(Entry{false, std::make_unique<WorkingCopy>()});
    pool_[slot].inUse = true;
    copy = pool_[slot].copy.get();
  }
  {
    // The slot is already claimed and the pool lock released, so waiting for this handle does not
    // block other borrowers.
    std::lock_guard<std::mutex> lock(handle.mutex);
    copy->Adopt(handle);
  }
  return std::make_unique<CopyLease>(this, slot, copy);
}

void MatcherProcess::ReleaseMatcherCopy(size_t slot) {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  pool_[slot].inUse = false;
}

size_t MatcherProcess::PoolSize() const {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  return pool_.size();
}

void* MatcherProcess::Register(std::shared_ptr<MatcherHandle> handle) {
  // Taken before the move below empties the pointer.
  void* key = handle.get();
  std::lock_guard<std::mutex> lock(registry_mutex_);
  handles_[key] = std::move(handle);
  return key;
}

std::shared_ptr<MatcherHandle> MatcherProcess::Find(void* key) const {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  const auto it = handles_.find(key);
  // The returned shared_ptr keeps the handle alive even if Unregister runs meanwhile.
  return it == handles_.end() ? nullptr : it->second;
}

bool MatcherProcess::Unregister(void* key) {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  return handles_.erase(key) == 1;
}

void MatcherProcess::SetCodec(std::shared_ptr<const StandardRecordCodec> codec) {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  codec_ = std::move(codec);
}

std::shared_ptr<const StandardRecordCodec> MatcherProcess::Codec() const {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  return codec_;
}

uint64_t MatcherProcess::NextProbeId() {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  // Increments first, so ids start at 1.
  return ++next_probe_id_;
}

void SetStandardRecordCodec(std::shared_ptr<const StandardRecordCodec> codec) {
  MatcherProcess::Instance().SetCodec(std::move(codec));
}

}  // namespace engine
