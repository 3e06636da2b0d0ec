/*
 * Keeps the attached scanners' records in a fixed array whose first `count_` positions are in use,
 * some of them possibly emptied. A handle is the address of a position, not of a record, so
 * lookups turn it back into an index before reading the array. One mutex guards positions and
 * count, and lookups hand out shared references, so a record taken from the table outlives its
 * removal. Removal takes two steps: Detach empties a position and leaves the others where they
 * are, and Compact later closes the gaps.
 */
#include "scanner_api/core/scanner_table.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace scanner_api {

int ScannerTable::count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return count_;
}

// Emptied positions still count towards the limit, so a detached scanner makes room only after
// Compact.
bool ScannerTable::Append(RecordRef record) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (count_ >= kMaxScanners) return false;
  positions_[static_cast<size_t>(count_)] = std::move(record);
  ++count_;
  return true;
}

bool ScannerTable::Detach(const ScannerRecord* record) {
  RecordRef released;  // destroyed after the lock is left
  std::lock_guard<std::mutex> hold(mutex_);
  for (int i = 0; i < count_; ++i) {
    if (positions_[static_cast<size_t>(i)].get() == record) {
      released = std::move(positions_[static_cast<size_t>(i)]);
      return true;
    }
  }
  return false;
}

// Keeps the order of the records. With four positions and the second empty, records 2 and 3 move
// to 1 and 2 and `count_` becomes 3. A handle to a moved record then names a different position's
// content; CurrentHandleOf gives the new one.
void ScannerTable::Compact() {
  std::lock_guard<std::mutex> hold(mutex_);
  int kept = 0;
  for (int i = 0; i < count_; ++i) {
    RecordRef& position = positions_[static_cast<size_t>(i)];
    if (!position) continue;
    if (kept != i) positions_[static_cast<size_t>(kept)] = std::move(position);
    ++kept;
  }
  for (int i = kept; i < count_; ++i) positions_[static_cast<size_t>(i)].reset();
  count_ = kept;
}

// The records leave with the result, so a caller that drops it destroys them after the mutex is
// released.
std::vector<RecordRef> ScannerTable::TakeAll() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<RecordRef> records;
  for (RecordRef& position : positions_) {
    if (position) records.push_back(std::move(position));
    position.reset();
  }
  count_ = 0;
  return records;
}

// Takes no lock, since CurrentHandleOf and HandleById call it with the non-recursive `mutex_`
// held.
void* ScannerTable::HandleAt(int index) const {
  if (index < 0 || index >= kTablePositions) return nullptr;
  // A handle only names a position; the const_cast gives callers the opaque
  // pointer type of the API, nothing is written through it.
  return const_cast<RecordRef*>(&positions_[static_cast<size_t>(index)]);
}

RecordRef ScannerTable::RecordAt(int index) const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (index < 0 || index >= count_) return nullptr;
  return positions_[static_cast<size_t>(index)];
}

int ScannerTable::PositionOf(const void* handle) const {
  const auto address = reinterpret_cast<uintptr_t>(handle);
  const auto first = reinterpret_cast<uintptr_t>(positions_.data());
  if (address < first) return -1;
  const uintptr_t offset = address - first;
  // An address inside a position is no handle: with a 16-byte RecordRef, offset 32 gives position
  // 2 and offset 40 gives -1.
  if (offset % sizeof(RecordRef) != 0) return -1;
  const uintptr_t position = offset / sizeof(RecordRef);
  return position < kTablePositions ? static_cast<int>(position) : -1;
}

RecordRef ScannerTable::RecordOf(const void* handle) const {
  const int position = PositionOf(handle);
  if (position < 0) return nullptr;
  std::lock_guard<std::mutex> hold(mutex_);
  return positions_[static_cast<size_t>(position)];
}

// Unlike RecordOf, this accepts an emptied position as long as it lies below `count_`.
int ScannerTable::IndexOf(const void* handle) const {
  const int position = PositionOf(handle);
  std::lock_guard<std::mutex> hold(mutex_);
  return position >= 0 && position < count_ ? position : -1;
}

void* ScannerTable::CurrentHandleOf(const ScannerRecord* record) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (int i = 0; i < count_; ++i) {
    if (positions_[static_cast<size_t>(i)].get() == record) return HandleAt(i);
  }
  return nullptr;
}

void* ScannerTable::HandleById(const char* id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (int i = 0; i < count_; ++i) {
    const RecordRef& record = positions_[static_cast<size_t>(i)];
    if (record && std::strcmp(record->id.data(), id) == 0) return HandleAt(i);
  }
  return nullptr;
}

}  // namespace scanner_api
