// LockedBuffer: a growable byte buffer that carries its own mutex.
//
// The HID command link and the HTTP image client hand blocks between a
// worker and its callers through such buffers. Reserve takes the mutex
// itself; code that reads or writes the contents takes it around the access
// (std::lock_guard lock(buffer.mutex())), so a buffer is never regrown under
// a reader's feet.
//
//   platform::LockedBuffer image;
//   image.Reserve(320 * 480 + 2048);   // old contents dropped when it grows
//   {
//     std::lock_guard lock(image.mutex());
//     std::memcpy(image.data(), block, n);
//     image.set_value(n);
//   }
//
// Thread-safety: Reserve and Free lock; the accessors do not, callers hold
// mutex() while they use data().
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

class LockedBuffer {
 public:
  LockedBuffer() = default;
  LockedBuffer(const LockedBuffer&) = delete;
  LockedBuffer& operator=(const LockedBuffer&) = delete;

  // Makes room for at least `n` bytes. Growing drops the old contents (the
  // new block is zero-filled); a large enough buffer keeps them.
  void Reserve(int32_t n);
  // Releases the storage; capacity and value become 0.
  void Free();

  std::mutex& mutex() const { return mutex_; }
  uint8_t* data() { return storage_.empty() ? nullptr : storage_.data(); }
  const uint8_t* data() const { return storage_.empty() ? nullptr : storage_.data(); }
  int32_t capacity() const { return static_cast<int32_t>(storage_.size()); }
  // Length of what the buffer holds, as its writer recorded it.
  int32_t value() const { return value_; }
  void set_value(int32_t value) { value_ = value; }

 private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> storage_;
  int32_t value_ = 0;
};

}  // namespace platform
