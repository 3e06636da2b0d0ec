// Bounds-checked big-endian reader over untrusted bytes.
//
// Every read past the end fails softly: it returns 0, and the reader stays
// failed from then on, so a parser can read a whole structure and check
// `ok()` once instead of testing every field. Nothing is ever read outside
// the span. Not thread-safe; cheap to copy (a span and two counters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::minutiae {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t U8() { return Has(1) ? bytes_[pos_++] : Fail<uint8_t>(); }

  uint16_t U16() {
    if (!Has(2)) return Fail<uint16_t>();
    uint16_t v = static_cast<uint16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
    pos_ += 2;
    return v;
  }

  uint32_t U32() {
    if (!Has(4)) return Fail<uint32_t>();
    uint32_t v = (uint32_t{bytes_[pos_]} << 24) | (uint32_t{bytes_[pos_ + 1]} << 16) |
                 (uint32_t{bytes_[pos_ + 2]} << 8) | uint32_t{bytes_[pos_ + 3]};
    pos_ += 4;
    return v;
  }

  // The next `n` bytes as a sub-span (empty on failure).
  std::span<const uint8_t> Take(size_t n) {
    if (!Has(n)) return Fail<std::span<const uint8_t>>();
    auto part = bytes_.subspan(pos_, n);
    pos_ += n;
    return part;
  }

  void Skip(size_t n) { (void)Take(n); }

  // Looks at the byte `offset` ahead without consuming it; 0 when absent.
  uint8_t PeekU8(size_t offset = 0) const {
    return ok_ && offset < remaining() ? bytes_[pos_ + offset] : 0;
  }

  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return ok_ && pos_ == bytes_.size(); }

 private:
  bool Has(size_t n) const { return ok_ && n <= remaining(); }

  template <typename T>
  T Fail() {
    ok_ = false;
    return T{};
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace platform::minutiae
