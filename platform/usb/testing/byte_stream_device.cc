/*
 * Turns a fixed byte sequence into replies to control reads and bulk IN transfers, and builds such
 * sequences from recorded traffic. Both kinds of read go through Answer, which holds the mutex
 * throughout, so the bytes one reply consumes stay together even with several threads. They share
 * one position, so the order of calls decides which bytes each gets. StreamOfAnswers writes the
 * layout that Answer parses; a change to one needs the matching change in the other.
 */
#include "platform/usb/testing/byte_stream_device.h"

#include <algorithm>
#include <cstring>

namespace platform::usb {

ByteStreamDevice::ByteStreamDevice(DeviceDescriptor descriptor, std::span<const uint8_t> stream,
                                   size_t pattern_from)
    : descriptor_(std::move(descriptor)),
      pattern_from_(pattern_from),
      stream_(stream.begin(), stream.end()) {}

TransferResult ByteStreamDevice::OnControl(const SetupPacket& setup, std::span<uint8_t> data,
                                           const TransferContext&) {
  if ((setup.request_type & 0x80) == 0) return TransferResult::Ok(data.size());
  // The asked size that Answer works with is the smaller of the buffer and the setup packet's
  // length.
  return Answer(data.first(std::min<size_t>(data.size(), setup.length)));
}

TransferResult ByteStreamDevice::OnBulkOut(uint8_t, std::span<const uint8_t> data,
                                           const TransferContext&) {
  return TransferResult::Ok(data.size());
}

TransferResult ByteStreamDevice::OnBulkIn(uint8_t, std::span<uint8_t> buffer,
                                          const TransferContext&) {
  return Answer(buffer);
}

size_t ByteStreamDevice::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

bool ByteStreamDevice::exhausted() const {
  std::lock_guard lock(mutex_);
  return position_ >= stream_.size();
}

TransferResult ByteStreamDevice::Answer(std::span<uint8_t> buffer) {
  std::lock_guard lock(mutex_);
  ++answers_;
  if (position_ >= stream_.size()) return TransferResult::Fail(TransferStatus::kStall);
  const bool pattern = pattern_from_ != 0 && buffer.size() >= pattern_from_;
  // Tested before the mode byte is read, so a reply over the limit leaves the stream position
  // alone.
  if (pattern && pattern_answers_ >= kMaxPatternAnswers)
    return TransferResult::Fail(TransferStatus::kStall);
  if (pattern) ++pattern_answers_;
  const uint8_t mode = stream_[position_++];
  size_t length = buffer.size();
  switch (mode % 4) {
    case 1: {
      size_t pick = Next();
      if (pattern) pick |= size_t{Next()} << 8;
      // The modulo keeps a short reply below the asked size: 5 for a 4-byte buffer gives 1. An
      // empty buffer would mean a modulo by zero.
      length = buffer.empty() ? 0 : pick % buffer.size();
      break;
    }
    case 2:
      return TransferResult::Fail(TransferStatus::kStall);
    default:
      break;
  }
  if (pattern) {
    FillWithPattern(buffer.first(length));
    return TransferResult::Ok(length);
  }
  // With a length of 4 and one byte left, 1 byte is copied and 3 are zeroed.
  const size_t available = std::min(length, stream_.size() - position_);
  std::copy_n(stream_.begin() + static_cast<std::ptrdiff_t>(position_), available, buffer.begin());
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(available),
            buffer.begin() + static_cast<std::ptrdiff_t>(length), uint8_t{0});
  position_ += available;
  return TransferResult::Ok(length);
}

uint8_t ByteStreamDevice::Next() {
  return position_ < stream_.size() ? stream_[position_++] : uint8_t{0};
}

void ByteStreamDevice::FillWithPattern(std::span<uint8_t> answer) {
  size_t period = Next();
  period |= size_t{Next()} << 8;
  // A period of 0 would leave nothing filled, and the doubling loop below would never advance.
  period = std::clamp<size_t>(period, 1, kMaxPattern);
  const size_t taken = std::min(period, answer.size());
  for (size_t i = 0; i < taken; ++i) answer[i] = Next();
  // The pattern's bytes beyond the answer are still consumed, so the next answer starts where
  // the input says.
  for (size_t i = taken; i < period; ++i) (void)Next();
  // Doubling copies of what is filled: every copied run is a whole number of periods long.
  for (size_t filled = taken; filled < answer.size();) {
    // Period 3 over 8 bytes: 3 are filled, then 3 and 2 more are copied. n never exceeds filled,
    // so source and destination don't overlap, as memcpy requires.
    const size_t n = std::min(filled, answer.size() - filled);
    std::memcpy(answer.data() + filled, answer.data(), n);
    filled += n;
  }
}

namespace {

// The stream of one device-to-host answer, in the form Answer reads it back.
void AppendAnswer(const RecordedRequest& r, size_t pattern_from, const PatternPick& pick,
                  std::vector<uint8_t>* stream) {
  // Any failure is written as a stall, whatever its status was.
  if (!r.result.ok()) {
    stream->push_back(2);
    return;
  }
  const size_t moved = std::min(r.result.transferred, r.data.size());
  const bool large = pattern_from != 0 && r.length >= pattern_from;
  const bool whole = moved == r.length;
  // For 6 bytes moved of 8 asked, a large answer starts 1, 6, 0 and a small one 1, 6.
  stream->push_back(whole ? 0 : 1);
  if (!whole) {
    stream->push_back(static_cast<uint8_t>(moved));
    if (large) stream->push_back(static_cast<uint8_t>(moved >> 8));
  }
  if (!large) {
    stream->insert(stream->end(), r.data.begin(), r.data.begin() + static_cast<long>(moved));
    return;
  }
  const PatternSlice slice = pick(moved);
  // The length is limited first, so moved - length can't wrap; a slice at 7 of length 2 in 8 bytes
  // then starts at 6.
  const size_t length = std::min({slice.length, moved, ByteStreamDevice::kMaxPattern});
  const size_t start = std::min(slice.start, moved - length);
  stream->push_back(static_cast<uint8_t>(length));
  stream->push_back(static_cast<uint8_t>(length >> 8));
  stream->insert(stream->end(), r.data.begin() + static_cast<long>(start),
                 r.data.begin() + static_cast<long>(start + length));
}

}  // namespace

std::vector<uint8_t> StreamOfAnswers(const RequestList& requests, size_t pattern_from,
                                     const PatternPick& pick) {
  std::vector<uint8_t> stream;
  for (const RecordedRequest& r : requests) {
    const bool in =
        r.kind == RequestKind::kBulkIn || (r.kind == RequestKind::kControl && r.setup.IsIn());
    if (in) AppendAnswer(r, pattern_from, pick, &stream);
  }
  return stream;
}

}  // namespace platform::usb
