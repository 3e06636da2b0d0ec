// The process-wide state of the matcher API: the pool of working copies that
// every matching call borrows from, the registry of live handles and the
// installed standard-record codec.
//
// The pool only grows: its size is the largest number of matching calls that
// ran at once. Thread-safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/match/matcher_record.h"
#include "engine/match/standard_record_codec.h"

namespace engine {

class MatcherProcess;

// A working copy borrowed from the pool; returned when the lease ends.
class CopyLease {
 public:
  CopyLease(MatcherProcess* owner, size_t slot, WorkingCopy* copy)
      : owner_(owner), slot_(slot), copy_(copy) {}
  ~CopyLease();
  CopyLease(const CopyLease&) = delete;
  CopyLease& operator=(const CopyLease&) = delete;
  WorkingCopy& operator*() const { return *copy_; }
  WorkingCopy* operator->() const { return copy_; }

 private:
  MatcherProcess* owner_;
  size_t slot_;
  WorkingCopy* copy_;
};

class MatcherProcess {
 public:
  static MatcherProcess& Instance();

  // Takes the first free copy, or makes a new one, with the handle's
  // settings, abort signal and clock.
  std::unique_ptr<CopyLease> AcquireMatcherCopy(MatcherHandle& handle);
  size_t PoolSize() const;

  void* Register(std::shared_ptr<MatcherHandle> handle);
  std::shared_ptr<MatcherHandle> Find(void* key) const;
  bool Unregister(void* key);

  void SetCodec(std::shared_ptr<const StandardRecordCodec> codec);
  std::shared_ptr<const StandardRecordCodec> Codec() const;

  uint64_t NextProbeId();

 private:
  friend class CopyLease;
  void ReleaseMatcherCopy(size_t slot);

  struct Entry {
    bool inUse = false;
    std::unique_ptr<WorkingCopy> copy;
  };
  mutable std::mutex pool_mutex_;
  std::vector<Entry> pool_;
  mutable std::mutex registry_mutex_;
  std::unordered_map<void*, std::shared_ptr<MatcherHandle>> handles_;
  std::shared_ptr<const StandardRecordCodec> codec_;
  uint64_t next_probe_id_ = 0;
};

}  // namespace engine
