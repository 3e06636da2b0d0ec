// SharedExposureTable: the exposure table of a frame-pair model, read by the
// capture worker when it packs the sensor settings and changed by commands
// 103 and 104, which the sensor-analysis function sends from the processor
// worker while frames are read. A small lock makes every read and change
// whole: a frame carries the settings from before or after a change, never
// a mix of both.
#pragma once

#include <mutex>

#include "diag/quillon/exposure_table.h"

namespace diag::quillon {

class SharedExposureTable {
 public:
  explicit SharedExposureTable(const ExposureTable& table = {}) : table_(table) {}

  ExposureTable Get() const {
    std::lock_guard lock(mutex_);
    return table_;
  }
  void Set(const ExposureTable& table) {
    std::lock_guard lock(mutex_);
    table_ = table;
  }
  // Runs `change` on the table under the lock (keep it short: no transfers).
  template <typename Change>
  void Update(Change&& change) {
    std::lock_guard lock(mutex_);
    change(table_);
  }

 private:
  mutable std::mutex mutex_;
  ExposureTable table_;
};

}  // namespace diag::quillon
