// ScannerTable: the process's attached scanners, at most 50, always the
// first `count` of 52 positions in the order they were added. A position
// holds a pointer to a heap ScannerRecord, or nothing when it is empty.
//
// Handles. For callers a handle is the address of a table position, so
// after a removal and compaction the handles behind the removed scanner name
// the next scanner, exactly as callers of the API expect. Code that works on
// one scanner over time (capture workers, the abort thread) holds the record
// itself, never a position.
//
// Thread-safety: one lock guards the positions and the count; it is held
// only for the moment of a look-up or a change, never while a worker is
// awaited or a callback runs. Look-ups hand out shared references, so a
// record taken out of the table lives until the last caller using it is done.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "scanner_api/core/scanner_record.h"

namespace scanner_api {

inline constexpr int kMaxScanners = 50;
inline constexpr int kTablePositions = 52;

using RecordRef = std::shared_ptr<ScannerRecord>;

class ScannerTable {
 public:
  ScannerTable() = default;
  ScannerTable(const ScannerTable&) = delete;
  ScannerTable& operator=(const ScannerTable&) = delete;

  int count() const;

  // Puts `record` at position count. False (the record untouched) when the
  // table already holds kMaxScanners.
  [[nodiscard]] bool Append(RecordRef record);

  // Empties the position that holds `record` (wherever compaction moved it);
  // false when no position holds it.
  bool Detach(const ScannerRecord* record);

  // Drops the empty positions among the first count, keeping the order of
  // the others; count becomes the number kept.
  void Compact();

  // Empties every position and sets count to 0; returns the records held.
  std::vector<RecordRef> TakeAll();

  // The handle of position `index` (0 .. kTablePositions - 1), else nullptr.
  void* HandleAt(int index) const;
  // The record at position `index` among the first count; nullptr when out
  // of range or empty.
  RecordRef RecordAt(int index) const;
  // The record a handle names (any of the 52 positions); nullptr when the
  // handle is not a position or the position is empty.
  RecordRef RecordOf(const void* handle) const;
  // The position of `handle` among the first count, or -1.
  int IndexOf(const void* handle) const;
  // The handle of the position that holds `record` now, or nullptr.
  void* CurrentHandleOf(const ScannerRecord* record) const;
  // The handle of the first of the first count records whose ID equals `id`
  // exactly, or nullptr.
  void* HandleById(const char* id) const;

 private:
  int PositionOf(const void* handle) const;

  mutable std::mutex mutex_;
  std::array<RecordRef, kTablePositions> positions_;
  int count_ = 0;
};

}  // namespace scanner_api
