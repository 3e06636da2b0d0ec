/*
 * Takes zero-filled floats from one of two sources fixed at compile time, the heap under
 * AddressSanitizer and an anonymous mapping otherwise; the destructor gives back whichever was
 * used.
 */
#include "sensor/liveness_net/internal/zeroed_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace liveness_net::internal {
namespace {

constexpr size_t kHugePageSize = size_t{2} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace

ZeroedBuffer::ZeroedBuffer(size_t count) {
  // Keeps both the byte count and the 2 MiB added to it from wrapping around.
  if (count == 0 || count > SIZE_MAX / sizeof(float) - kHugePageSize) return;
  if constexpr (kAddressSanitizer) {
    heap_.reset(new (std::nothrow) float[count]());
    data_ = heap_.get();
    count_ = data_ == nullptr ? 0 : count;
    return;
  }
  const size_t bytes = count * sizeof(float);
  // Room to start the data on a huge-page boundary.
  const size_t size = bytes + kHugePageSize;
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return;
  mapping_ = mapping;
  mapping_size_ = size;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
  // Rounds up to the next 2 MiB boundary: 0x201000 becomes 0x400000. The shift is under 2 MiB, so
  // the data still ends inside the mapping.
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~(uintptr_t{kHugePageSize} - 1);
  // Only a hint: without huge pages the buffer is the same, just slower to fault in.
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  data_ = reinterpret_cast<float*>(aligned);
  count_ = count;
}

ZeroedBuffer::~ZeroedBuffer() {
  // Unmaps from mapping_, since data_ may lie further in.
  if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
}

}  // namespace liveness_net::internal
