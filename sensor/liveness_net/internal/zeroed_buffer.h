// A zero-filled float buffer taken straight from the kernel for an evaluation's work planes.
//
// Each evaluation needs two buffers of tens of megabytes. From the heap they would be zeroed by
// hand and, as the allocator hands such blocks back to the system on free, faulted in page by
// page on every call, which costs more than the network itself on small pages. Anonymous
// mappings arrive zeroed, and asking for transparent huge pages turns some fifteen thousand
// faults per buffer into a few dozen.
//
// AddressSanitizer does not watch mappings, so sanitizer builds take the buffers from the heap
// instead, where a read or write past a work buffer is reported.
#pragma once

#include <cstddef>
#include <memory>

namespace liveness_net::internal {

class ZeroedBuffer {
 public:
  // `count` floats, all zero; data() is null when the system refuses the memory.
  explicit ZeroedBuffer(size_t count);
  ~ZeroedBuffer();
  ZeroedBuffer(const ZeroedBuffer&) = delete;
  ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;

  float* data() const { return data_; }
  size_t size() const { return count_; }

 private:
  std::unique_ptr<float[]> heap_;  // sanitizer builds only
  void* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  float* data_ = nullptr;
  size_t count_ = 0;
};

}  // namespace liveness_net::internal
