// Buffers a frame-pair capture takes from the heap and hands back: a refused allocation is a
// failed capture start, never an exception escaping the sensor interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace sensor::frame_pair {

// `buffer` := `bytes` bytes of `fill`; false, and `buffer` empty, when the heap refuses.
[[nodiscard]] inline bool AllocateFilled(std::vector<uint8_t>& buffer, size_t bytes, uint8_t fill) {
  try {
    buffer.assign(bytes, fill);
  } catch (const std::bad_alloc&) {
    buffer = {};
    return false;
  }
  return true;
}

// Hands the memory back, not only the contents.
inline void FreeBuffer(std::vector<uint8_t>& buffer) { std::vector<uint8_t>().swap(buffer); }

}  // namespace sensor::frame_pair
