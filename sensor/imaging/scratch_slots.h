// Per-object working memory of the frame-pair sensor models (types 5, 6 and 7): a fixed number of
// byte slots and as many row-pointer slots, each holding one buffer that grows on demand and is
// kept from frame to frame, so that a streamed frame allocates nothing once the slots have their
// sizes. Each model fixes its own slot count and gives every buffer that lives at the same time
// as another a slot of its own (its slot map).
//
// A request no larger than what a slot holds returns the same buffer (an equal-size request
// included); a larger one frees it and allocates exactly the request. Contents are never cleared.
// Release frees every slot; the destructor does the same.
//
// Thread-safety: none; the slots belong to one object and its capture thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sensor::imaging {

class ScratchSlots {
 public:
  explicit ScratchSlots(int slot_count);
  ScratchSlots(const ScratchSlots&) = delete;
  ScratchSlots& operator=(const ScratchSlots&) = delete;

  int slot_count() const { return static_cast<int>(bytes_.size()); }

  // Buffer of at least `size` bytes in byte slot `slot`; null for a slot outside 0..count-1, a
  // size of 0, or when the heap refuses (the slot is then empty).
  [[nodiscard]] uint8_t* GetScratchBuffer(int slot, size_t size);
  // Array of at least `count` row pointers in row slot `slot`; null as above.
  [[nodiscard]] uint8_t** GetScratchRowArray(int slot, size_t count);

  // Recorded size of a slot (0 when empty or outside the range).
  size_t BufferSize(int slot) const;
  size_t RowArraySize(int slot) const;

  // Frees every slot and sets its size to 0.
  void Release();

  // Allocations made since construction, so tests and benchmarks can show a steady stream
  // allocates nothing.
  uint64_t allocation_count() const { return allocation_count_; }

 private:
  template <typename T>
  struct Slot {
    std::unique_ptr<T[]> data;
    size_t size = 0;
  };
  template <typename T>
  T* Grow(std::vector<Slot<T>>& slots, int slot, size_t size);

  std::vector<Slot<uint8_t>> bytes_;
  std::vector<Slot<uint8_t*>> rows_;
  uint64_t allocation_count_ = 0;
};

}  // namespace sensor::imaging
