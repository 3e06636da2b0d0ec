#include "sim/vendor_device/bulk_stream.h"

#include <algorithm>

namespace sim::vendor_device {

void BulkStream::Push(std::vector<uint8_t> frame) {
  if (frame.empty()) return;
  while (frames_.size() >= max_frames_) {
    frames_.pop_front();
    offset_ = 0;
    ++dropped_;
  }
  frames_.push_back(std::move(frame));
}

size_t BulkStream::RemainingInFrame() const {
  return frames_.empty() ? 0 : frames_.front().size() - offset_;
}

size_t BulkStream::Take(std::span<uint8_t> out) {
  if (frames_.empty()) return 0;
  const std::vector<uint8_t>& frame = frames_.front();
  const size_t n = std::min(out.size(), frame.size() - offset_);
  std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(offset_), n, out.begin());
  offset_ += n;
  if (offset_ == frame.size()) {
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
