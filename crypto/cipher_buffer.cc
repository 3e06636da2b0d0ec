#include "crypto/cipher_buffer.h"

namespace crypto {

CipherBuffer CipherBuffer::Allocate(size_t size) {
  CipherBuffer buffer;
  // One byte at least, so an empty result is still a valid (non-null) buffer.
  buffer.data_.reset(static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size)));
  if (buffer.data_ != nullptr) buffer.size_ = size;
  return buffer;
}

uint8_t* CipherBuffer::release() {
  size_ = 0;
  return data_.release();
}

void CipherBuffer::reset() {
  data_.reset();
  size_ = 0;
}

void ReleaseCipherBuffer(CipherBuffer* holder) {
  if (holder != nullptr) holder->reset();
}

void ReleaseCipherBuffer(uint8_t** holder) {
  if (holder == nullptr) return;
  std::free(*holder);
  *holder = nullptr;
}

}  // namespace crypto
