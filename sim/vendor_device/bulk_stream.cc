/*
 * Whole frames queue at the back while reads consume bytes from the front, and offset_ marks how
 * far the front frame has been read. Each path that removes the front frame also resets offset_,
 * and empty frames are refused, so the offset stays below that frame's size. A frame that Take
 * finishes becomes what a frozen Push substitutes.
 */
#include "sim/vendor_device/bulk_stream.h"

#include <algorithm>

namespace sim::vendor_device {

void BulkStream::Push(std::vector<uint8_t> frame, int kind) {
  if (frame.empty()) return;
  if (frozen_) {
    const auto last = last_read_.find(kind);
    if (last != last_read_.end() && last->second.size() == frame.size()) frame = last->second;
  }
  // This can discard a partly read frame, so the next read starts at the following frame's first
  // byte.
  while (frames_.size() >= max_frames_) {
    frames_.pop_front();
    offset_ = 0;
    ++dropped_;
  }
  frames_.push_back({std::move(frame), kind});
}

size_t BulkStream::RemainingInFrame() const {
  return frames_.empty() ? 0 : frames_.front().bytes.size() - offset_;
}

size_t BulkStream::Take(std::span<uint8_t> out) {
  if (frames_.empty()) return 0;
  const std::vector<uint8_t>& frame = frames_.front().bytes;
  const size_t n = std::min(out.size(), frame.size() - offset_);
  std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(offset_), n, out.begin());
  offset_ += n;
  // A 10-byte frame read 6 bytes at a time gives 6, then 4. The size is tested before the move
  // because `frame` refers to the vector being moved out.
  if (offset_ == frame.size()) {
    last_read_[frames_.front().kind] = std::move(frames_.front().bytes);
    frames_.pop_front();
    offset_ = 0;
  }
  return n;
}

void BulkStream::Clear() {
  frames_.clear();
  offset_ = 0;
}

}  // namespace sim::vendor_device
