// Big-endian writer that appends to a growing byte vector.
//
// Encoders build a record here and copy it out once its size is known, so a
// caller's buffer is never written partially.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform::minutiae {

class ByteWriter {
 public:
  void U8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v);
  }
  void Bytes(std::span<const uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }

  // Overwrites a 32-bit field written earlier (a length known only at the end).
  void PatchU32(size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }

  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace platform::minutiae
