// Bounds-checked big-endian reader over untrusted bytes.
//
// Every read checks the remaining length first; a failed read leaves the
// position unchanged and returns false, so parsers never look past the end
// of their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::wsq::internal {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t Position() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ == data_.size(); }

  [[nodiscard]] bool ReadU8(uint8_t& out) {
    if (Remaining() < 1) return false;
    out = data_[pos_++];
    return true;
  }

  [[nodiscard]] bool ReadU16(uint16_t& out) {
    if (Remaining() < 2) return false;
    out = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return true;
  }

  [[nodiscard]] bool ReadU32(uint32_t& out) {
    if (Remaining() < 4) return false;
    out = (static_cast<uint32_t>(data_[pos_]) << 24) |
          (static_cast<uint32_t>(data_[pos_ + 1]) << 16) |
          (static_cast<uint32_t>(data_[pos_ + 2]) << 8) | static_cast<uint32_t>(data_[pos_ + 3]);
    pos_ += 4;
    return true;
  }

  // Returns the next `count` bytes and moves past them.
  [[nodiscard]] bool ReadBytes(size_t count, std::span<const uint8_t>& out) {
    if (Remaining() < count) return false;
    out = data_.subspan(pos_, count);
    pos_ += count;
    return true;
  }

  [[nodiscard]] bool Skip(size_t count) {
    if (Remaining() < count) return false;
    pos_ += count;
    return true;
  }

  // Byte at Position() + offset, without moving; false past the end.
  [[nodiscard]] bool Peek(size_t offset, uint8_t& out) const {
    if (Remaining() <= offset) return false;
    out = data_[pos_ + offset];
    return true;
  }

  std::span<const uint8_t> Rest() const { return data_.subspan(pos_); }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace platform::wsq::internal
