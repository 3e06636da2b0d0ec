#include "platform/usb/testing/byte_stream_device.h"

#include <algorithm>

namespace platform::usb {

ByteStreamDevice::ByteStreamDevice(DeviceDescriptor descriptor, std::span<const uint8_t> stream)
    : descriptor_(std::move(descriptor)), stream_(stream.begin(), stream.end()) {}

TransferResult ByteStreamDevice::OnControl(const SetupPacket& setup, std::span<uint8_t> data,
                                           const TransferContext&) {
  if ((setup.request_type & 0x80) == 0) return TransferResult::Ok(data.size());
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

TransferResult ByteStreamDevice::Answer(std::span<uint8_t> buffer) {
  std::lock_guard lock(mutex_);
  ++answers_;
  if (position_ >= stream_.size()) return TransferResult::Fail(TransferStatus::kStall);
  const uint8_t mode = stream_[position_++];
  size_t length = buffer.size();
  switch (mode % 4) {
    case 1: {
      const uint8_t pick = position_ < stream_.size() ? stream_[position_++] : 0;
      length = buffer.empty() ? 0 : pick % buffer.size();
      break;
    }
    case 2:
      return TransferResult::Fail(TransferStatus::kStall);
    default:
      break;
  }
  const size_t available = std::min(length, stream_.size() - position_);
  std::copy_n(stream_.begin() + static_cast<std::ptrdiff_t>(position_), available, buffer.begin());
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(available),
            buffer.begin() + static_cast<std::ptrdiff_t>(length), uint8_t{0});
  position_ += available;
  return TransferResult::Ok(length);
}

}  // namespace platform::usb
