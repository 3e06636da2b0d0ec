// What a device's set-up did with its diagnosis files: each file it wrote
// or tried to write, with the writer's result (diag/common/report/
// diagnosis_file.h: 0 written, a negative code otherwise). Opening a device
// writes its files; the program that opened it reads the record afterwards
// to tell the user which files are missing and why.
//
//   device.DiagnosisFiles().Note("Quillon-DkR400_12345_sys", result);
//   for (const DiagnosisFileWrite& w : device.DiagnosisFiles().Take()) ...
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace diag {

struct DiagnosisFileWrite {
  std::string path;  // as the device named it (relative to the working folder)
  int result = 0;    // the writer's result; 0 when the file was written
};

class DiagnosisFileRecord {
 public:
  void Note(std::string path, int result);
  // The writes noted since the last Take, in order; the record is emptied.
  [[nodiscard]] std::vector<DiagnosisFileWrite> Take();

 private:
  std::mutex mutex_;
  std::vector<DiagnosisFileWrite> writes_;
};

}  // namespace diag
