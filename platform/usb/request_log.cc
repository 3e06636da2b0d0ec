/*
 * Keeps a bounded request history under one mutex: Add counts, cuts and stores a record,
 * TrimLocked evicts the oldest, and Snapshot copies shared pointers, so a later eviction cannot
 * take a record away from a reader.
 */
#include "platform/usb/request_log.h"

namespace platform::usb {

RequestList::operator std::vector<RecordedRequest>() const {
  std::vector<RecordedRequest> copy;
  copy.reserve(entries_.size());
  for (const Entry& e : entries_) copy.push_back(*e);
  return copy;
}

void RequestLog::SetPolicy(const RecordingPolicy& policy) {
  std::lock_guard lock(mutex_);
  policy_ = policy;
  TrimLocked();
}

RecordingPolicy RequestLog::policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

void RequestLog::Add(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  // Counted before the early return, so requests that are not kept count too.
  ++total_;
  if (policy_.mode == RecordingMode::kOff || policy_.capacity == 0) return;
  if (!policy_.KeepsData()) {
    request.data.clear();
    request.data.shrink_to_fit();
  } else if (request.data.size() > policy_.payload_limit) {
    request.data.resize(policy_.payload_limit);
    // resize alone would keep the whole payload's allocation for as long as the record lives.
    request.data.shrink_to_fit();
  }
  entries_.push_back(std::make_shared<const RecordedRequest>(std::move(request)));
  TrimLocked();
}

void RequestLog::TrimLocked() {
  // Off counts as capacity 0, so SetPolicy with kOff drops what was kept so far.
  const size_t keep = policy_.mode == RecordingMode::kOff ? 0 : policy_.capacity;
  while (entries_.size() > keep) entries_.pop_front();
}

RequestList RequestLog::Snapshot() const {
  std::lock_guard lock(mutex_);
  return RequestList(std::vector<RequestList::Entry>(entries_.begin(), entries_.end()));
}

uint64_t RequestLog::Total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void RequestLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  total_ = 0;
}

}  // namespace platform::usb
