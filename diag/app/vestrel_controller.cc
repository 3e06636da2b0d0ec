#include "diag/app/vestrel_controller.h"

#include <utility>

#include "diag/app/is_device_list.h"
#include "diag/common/is_exception.h"
#include "diag/common/is_param.h"
#include "diag/common/report/decrypt_all.h"
#include "diag/common/report/diagnosis_file.h"

namespace diag::app {
namespace {

// The wait cursor for the length of one handler, whichever way it ends.
class BusyScope {
 public:
  explicit BusyScope(VestrelView& view) : view_(view) { view_.SetBusy(true); }
  ~BusyScope() { view_.SetBusy(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  VestrelView& view_;
};

// The device's "DeviceName" text; empty when it has none or the command
// fails (a family's exception ends at this command boundary).
std::string DeviceNameOf(ISDeviceControl& device) {
  std::string name;
  try {
    device.SendCommand(kISDGetString, CISParamT<void*>("DeviceName", &name));
  } catch (const CISException&) {
    name.clear();
  }
  return name;
}

}  // namespace

VestrelController::VestrelController(VestrelView& view, FilePicker& picker,
                                     std::string working_folder)
    : view_(view), picker_(picker), working_folder_(std::move(working_folder)) {}

void VestrelController::Start() {
  log_ = kInitialLog;
  view_.ShowLog(log_);
}

VestrelRun VestrelController::CreateLog() {
  BusyScope busy(view_);
  ClearLog();
  VestrelRun run;
  ISDeviceList list;
  const int count = list.Enumerate();
  AppendLog(kSearchingLine);
  if (count < 1) {
    AppendLog(kNoDeviceLine);
    return run;
  }
  const uintptr_t owner = list.OwnerWord();
  for (const std::unique_ptr<ISDeviceControl>& entry : list.Devices()) {
    if (entry == nullptr) continue;
    ISDeviceControl& device = *entry;
    // Opening runs the device's set-up, which writes its diagnosis files; a
    // device that does not open is left out of the log, as the dialog always
    // had it, but counts as failed: a batch run that left a scanner without
    // its files must not end as if all went well.
    if (device.Open() == nullptr) {
      ++run.failed;
      continue;
    }
    device.Acquire(owner);
    if (device.opened() != nullptr) {
      AppendLog(DeviceNameOf(device) + kDetectedSuffix);
      if (ListUnwrittenFiles(device.DiagnosisFiles().Take())) {
        AppendLog(kGeneratedLine);
        ++run.done;
      } else {
        AppendLog(kNotGeneratedLine);
        ++run.failed;
      }
    }
    device.Close();
    device.Release(owner);
  }
  return run;
}

bool VestrelController::ListUnwrittenFiles(const std::vector<DiagnosisFileWrite>& writes) {
  bool all_written = true;
  for (const DiagnosisFileWrite& write : writes) {
    if (write.result == report::kDiagnosisFileWritten) continue;
    all_written = false;
    entries_.push_back(write.path + (write.result == report::kNotRegularFile
                                         ? kFileNotRegularSuffix
                                         : kFileNotWrittenSuffix));
    view_.ShowList(entries_, static_cast<int>(entries_.size()) - 1);
  }
  return all_written;
}

VestrelRun VestrelController::DecryptAll(const std::string& folder) {
  BusyScope busy(view_);
  ClearList();
  ClearLog();
  return ShowOutcomes(report::DecryptAllFiles(folder));
}

VestrelRun VestrelController::DecryptFiles(const std::vector<std::string>& paths) {
  BusyScope busy(view_);
  ClearList();
  return ShowOutcomes(report::DecryptSelectedFiles(paths));
}

VestrelRun VestrelController::SelectLogFiles() {
  const std::vector<std::string> paths = picker_.PickFiles(working_folder_);
  if (paths.empty()) return {};
  return DecryptFiles(paths);
}

VestrelRun VestrelController::ShowOutcomes(const std::vector<report::DecipherOutcome>& outcomes) {
  VestrelRun run;
  for (const report::DecipherOutcome& outcome : outcomes) {
    entries_.push_back(outcome.list_entry);
    view_.AppendListEntry(outcome.list_entry);
    for (const std::string& chunk : outcome.log_chunks) AppendLog(chunk);
    if (outcome.output_path.empty()) {
      ++run.failed;
    } else {
      ++run.done;
    }
  }
  return run;
}

void VestrelController::AppendLog(const std::string& text) {
  log_ += text;
  view_.AppendLog(text);
}

void VestrelController::ClearLog() {
  log_.clear();
  view_.ShowLog(log_);
}

void VestrelController::ClearList() {
  entries_.clear();
  view_.ShowList(entries_, -1);
}

}  // namespace diag::app
