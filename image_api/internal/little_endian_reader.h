// Bounds-checked little-endian reads from untrusted bytes: a read outside
// the data yields nullopt instead of touching memory beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace image_api {

// Holds a view and no copy, so the bytes must outlive the reader.
class LittleEndianReader {
 public:
  explicit LittleEndianReader(std::span<const uint8_t> data) : data_(data) {}

  [[nodiscard]] std::optional<uint16_t> U16(size_t at) const {
    if (!Has(at, 2)) return std::nullopt;
    return static_cast<uint16_t>(data_[at] | data_[at + 1] << 8);
  }
  [[nodiscard]] std::optional<uint32_t> U32(size_t at) const {
    if (!Has(at, 4)) return std::nullopt;
    // Each byte is widened to unsigned before shifting, as a high byte of 0x80 or more would
    // otherwise reach the sign bit of an int.
    return static_cast<uint32_t>(data_[at]) | static_cast<uint32_t>(data_[at + 1]) << 8 |
           static_cast<uint32_t>(data_[at + 2]) << 16 | static_cast<uint32_t>(data_[at + 3]) << 24;
  }
  [[nodiscard]] std::optional<int32_t> I32(size_t at) const {
    const auto value = U32(at);
    if (!value) return std::nullopt;
    // Keeps the bit pattern, so four bytes of 0xFF read as -1.
    return static_cast<int32_t>(*value);
  }
  [[nodiscard]] bool Has(size_t at, size_t length) const {
    // The first test keeps the subtraction from wrapping, and adding at and length could overflow.
    // With 54 bytes, 4 bytes at 50 fit and at 51 do not.
    return at <= data_.size() && length <= data_.size() - at;
  }

 private:
  std::span<const uint8_t> data_;
};

}  // namespace image_api
