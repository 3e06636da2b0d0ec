#include "platform/locked_buffer.h"

namespace platform {

void LockedBuffer::Reserve(int32_t n) {
  std::lock_guard lock(mutex_);
  if (n <= capacity()) return;
  // A fresh block rather than a resize: nobody relies on old contents after
  // growth, and zero-filled storage keeps stale bytes from leaking through.
  std::vector<uint8_t>(static_cast<size_t>(n), 0).swap(storage_);
}

void LockedBuffer::Free() {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t>().swap(storage_);
  value_ = 0;
}

}  // namespace platform
