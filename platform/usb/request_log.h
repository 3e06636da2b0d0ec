// What the simulated bus remembers of the requests it carried.
//
// Recording modes (RecordingPolicy):
//   kOff           nothing is kept (counting goes on: TotalRequests).
//   kLastRequests  the last `capacity` requests with the first
//                  `payload_limit` bytes of their data.
//   kSetupOnly     the last `capacity` requests with setup packets, lengths,
//                  results and faults, but no data.
// The default keeps the last 1024 requests with up to 4 KiB of data each, so
// a streaming demo or a long test holds a few megabytes at most, whatever it
// moves.
//
// Requests() hands out a snapshot that shares the records (a list of
// pointers), so asking often costs no copy of the payloads.
//
// Thread-safety: RequestLog may be used from any thread; a RequestList is an
// immutable snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/usb_types.h"

namespace platform::usb {

struct RecordedRequest {
  DeviceId device = 0;
  RequestKind kind = RequestKind::kControl;
  uint8_t endpoint = 0;
  SetupPacket setup;  // control requests only
  size_t length = 0;  // bytes asked for or offered
  // Bytes that went to the device (host to device) or reached the caller
  // (device to host); at most the policy's payload limit (the count of all
  // that moved is result.transferred).
  std::vector<uint8_t> data;
  TransferResult result;
  std::optional<FaultKind> fault;
  Millis started = 0;  // bus clock when the request arrived and when it ended
  Millis ended = 0;
};

enum class RecordingMode { kOff, kLastRequests, kSetupOnly };

struct RecordingPolicy {
  RecordingMode mode = RecordingMode::kLastRequests;
  size_t capacity = 1024;
  size_t payload_limit = 4096;
  bool KeepsData() const { return mode == RecordingMode::kLastRequests && payload_limit > 0; }
};

// A snapshot of recorded requests, oldest first; reads like a vector.
class RequestList {
 public:
  using Entry = std::shared_ptr<const RecordedRequest>;
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = RecordedRequest;
    using difference_type = std::ptrdiff_t;
    using pointer = const RecordedRequest*;
    using reference = const RecordedRequest&;
    const_iterator() = default;
    explicit const_iterator(std::vector<Entry>::const_iterator it) : it_(it) {}
    reference operator*() const { return **it_; }
    pointer operator->() const { return it_->get(); }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(it_++); }
    difference_type operator-(const const_iterator& o) const { return it_ - o.it_; }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }

   private:
    std::vector<Entry>::const_iterator it_;
  };

  RequestList() = default;
  explicit RequestList(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const RecordedRequest& operator[](size_t i) const { return *entries_[i]; }
  const RecordedRequest& front() const { return *entries_.front(); }
  const RecordedRequest& back() const { return *entries_.back(); }
  const_iterator begin() const { return const_iterator(entries_.begin()); }
  const_iterator end() const { return const_iterator(entries_.end()); }
  // A full copy, for code that wants to keep or change the records.
  operator std::vector<RecordedRequest>() const;

 private:
  std::vector<Entry> entries_;
};

class RequestLog {
 public:
  void SetPolicy(const RecordingPolicy& policy);
  RecordingPolicy policy() const;
  void Add(RecordedRequest request);
  RequestList Snapshot() const;
  // Requests carried since the last Clear, kept or not.
  uint64_t Total() const;
  void Clear();

 private:
  void TrimLocked();

  mutable std::mutex mutex_;
  RecordingPolicy policy_;
  std::deque<RequestList::Entry> entries_;
  uint64_t total_ = 0;
};

}  // namespace platform::usb
