// Clearing of key material and cipher state that the compiler may not drop as a dead store.
#pragma once

#include <cstddef>
#include <cstring>

namespace crypto::internal {

inline void SecureZero(void* data, size_t size) {
  std::memset(data, 0, size);
  // The empty asm claims to read the memory, so the memset above stays.
  asm volatile("" : : "r"(data) : "memory");
}

}  // namespace crypto::internal
