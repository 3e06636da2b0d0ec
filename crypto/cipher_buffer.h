// The output buffer of the one-call AES front ends: a block of the C heap with its length,
// owned by this object and released with the C heap's free. A C caller that must hold the bare
// pointer takes it with release() and gives it back through ReleaseCipherBuffer(uint8_t**).
//
// A null buffer (operator bool false) means "no output": refused input or allocation failure.
// A successful zero-length result is a non-null buffer of size 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace crypto {

class CipherBuffer {
 public:
  CipherBuffer() = default;

  // `size` bytes from the C heap, uninitialised; a null buffer when the heap refuses.
  [[nodiscard]] static CipherBuffer Allocate(size_t size);

  uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  uint8_t* begin() const { return data_.get(); }
  uint8_t* end() const { return data_.get() + size_; }
  explicit operator bool() const { return data_ != nullptr; }

  // Hands the block over; the caller frees it with free() (or ReleaseCipherBuffer).
  [[nodiscard]] uint8_t* release();
  void reset();

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  std::unique_ptr<uint8_t, FreeDeleter> data_;
  size_t size_ = 0;
};

// Frees what the holder owns, if anything, and leaves it empty. Null holders are ignored.
void ReleaseCipherBuffer(CipherBuffer* holder);
void ReleaseCipherBuffer(uint8_t** holder);

}  // namespace crypto
