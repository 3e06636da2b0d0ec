// VestrelController: the logic of Vestrel's one dialog, without any
// toolkit. It keeps the log text and the list of extracted files and tells
// its view after every change.
//
//   "Create Log"        writes the diagnosis files of every attached scanner
//                       of both families (opening a device writes them) and
//                       logs each device found; a file that cannot be
//                       written (or has a pipe, socket or device at its
//                       name) is added to the list with the reason, and its
//                       device logs kNotGeneratedLine and counts as failed;
//                       a device that does not open has no line in the log
//                       and counts as failed
//   "Decrypt All files" deciphers every file of the working folder
//   "Select Log Files"  deciphers the files chosen through the file picker,
//                       writing beside them; the log is kept
//
// Diagnosis files go to the process's working folder, where the families
// write them; `working_folder` is where "Decrypt All files" looks and the
// picker starts.
//
// Thread-safety: one handler at a time, on any one thread; the view is
// called on that thread. The dialog runs the deciphering handlers on a
// worker, so that a large record never holds its event loop.
#pragma once

#include <string>
#include <vector>

#include "diag/app/vestrel_view.h"
#include "diag/common/diagnosis_file_record.h"
#include "diag/common/report/file_decipherer.h"

namespace diag::app {

inline constexpr const char* kInitialLog =
    "Connect a device which you want to make a diagnosis log and click the 'Create Log' "
    "button\r\n\r\n";
inline constexpr const char* kSearchingLine = "searching for Velmora Scanner Device . . .\r\n";
inline constexpr const char* kNoDeviceLine = "No Velmora Scanner Device . . \r\n";
inline constexpr const char* kDetectedSuffix = " Detected\r\n";
inline constexpr const char* kGeneratedLine = "=> Log files are generated.\r\n";
// In place of kGeneratedLine when a device's files are not all written; the
// list then holds an entry per missing file.
inline constexpr const char* kNotGeneratedLine = "=> Log files cannot all be written.\r\n";
inline constexpr const char* kFileNotWrittenSuffix = "=> diagnosis file cannot be written";
inline constexpr const char* kFileNotRegularSuffix =
    "=> not a regular file at the name, nothing written";

// What one handler did, for the batch program's exit status.
struct VestrelRun {
  int done = 0;  // devices logged with all their files, or files deciphered
  // Devices that did not open or have files not written, or inputs not
  // deciphered.
  int failed = 0;
};

class VestrelController {
 public:
  VestrelController(VestrelView& view, FilePicker& picker, std::string working_folder);

  // The dialog's start: the initial log.
  void Start();
  VestrelRun CreateLog();
  // "Decrypt All files" over the working folder, or over `folder`.
  VestrelRun DecryptAll() { return DecryptAll(working_folder_); }
  VestrelRun DecryptAll(const std::string& folder);
  // Deciphers `paths` as if they had been picked (the batch program's
  // "decrypt FILE...").
  VestrelRun DecryptFiles(const std::vector<std::string>& paths);
  // A cancelled pick changes nothing.
  VestrelRun SelectLogFiles();

  const std::string& Log() const { return log_; }
  const std::vector<std::string>& Entries() const { return entries_; }
  const std::string& WorkingFolder() const { return working_folder_; }

 private:
  void AppendLog(const std::string& text);
  void ClearLog();
  void ClearList();
  VestrelRun ShowOutcomes(const std::vector<report::DecipherOutcome>& outcomes);
  // Lists each of a device's diagnosis files that was not written; true
  // when all were.
  bool ListUnwrittenFiles(const std::vector<DiagnosisFileWrite>& writes);

  VestrelView& view_;
  FilePicker& picker_;
  std::string working_folder_;
  std::string log_;
  std::vector<std::string> entries_;
};

}  // namespace diag::app
