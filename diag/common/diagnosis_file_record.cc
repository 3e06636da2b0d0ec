/*
 * Collects file writes under a mutex; taking them swaps in an empty list, so each write is handed
 * out once.
 */
#include "diag/common/diagnosis_file_record.h"

#include <utility>

namespace diag {

void DiagnosisFileRecord::Note(std::string path, int result) {
  std::lock_guard lock(mutex_);
  writes_.push_back(DiagnosisFileWrite{std::move(path), result});
}

std::vector<DiagnosisFileWrite> DiagnosisFileRecord::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(writes_, {});
}

}  // namespace diag
