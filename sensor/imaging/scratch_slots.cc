/*
 * Serves byte and row-pointer requests through one template, Grow, which either reuses a slot's
 * buffer or replaces it, ending the life of pointers handed out for that slot before.
 */
#include "sensor/imaging/scratch_slots.h"

#include <new>

namespace sensor::imaging {

ScratchSlots::ScratchSlots(int slot_count)
    : bytes_(static_cast<size_t>(slot_count > 0 ? slot_count : 0)),
      rows_(static_cast<size_t>(slot_count > 0 ? slot_count : 0)) {}

template <typename T>
T* ScratchSlots::Grow(std::vector<Slot<T>>& slots, int slot, size_t size) {
  if (slot < 0 || static_cast<size_t>(slot) >= slots.size() || size == 0) return nullptr;
  Slot<T>& s = slots[static_cast<size_t>(slot)];
  // Equal sizes reuse the buffer: every frame of a stream asks for the same sizes.
  if (s.data && s.size >= size) return s.data.get();
  // Freeing first means old and new buffers never coexist, and a failed allocation leaves size 0.
  // A slot of 100 asked for 150 becomes 150; a later 120 reuses it.
  s.data.reset();
  s.size = 0;
  s.data.reset(new (std::nothrow) T[size]);
  if (!s.data) return nullptr;
  s.size = size;
  ++allocation_count_;
  return s.data.get();
}

uint8_t* ScratchSlots::GetScratchBuffer(int slot, size_t size) { return Grow(bytes_, slot, size); }

uint8_t** ScratchSlots::GetScratchRowArray(int slot, size_t count) {
  return Grow(rows_, slot, count);
}

size_t ScratchSlots::BufferSize(int slot) const {
  return slot >= 0 && static_cast<size_t>(slot) < bytes_.size() ? bytes_[slot].size : 0;
}

size_t ScratchSlots::RowArraySize(int slot) const {
  return slot >= 0 && static_cast<size_t>(slot) < rows_.size() ? rows_[slot].size : 0;
}

void ScratchSlots::Release() {
  // Assigning an empty Slot frees its buffer but keeps the vector's length, so slots can be
  // requested again.
  for (auto& s : bytes_) s = {};
  for (auto& s : rows_) s = {};
}

}  // namespace sensor::imaging
