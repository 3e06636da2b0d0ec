// Where the scanner API's core calls modules that are built separately: the
// hot-plug device manager, the enrollment-server registration check and the
// logging configuration. The process installs the modules' functions by
// default (the hot-plug hooks stay plain until that module exists); tests
// swap them (ScannerApiProcess::SwapModuleHooks).
#pragma once

#include <functional>

#include "scanner_api/core/sensor_factory.h"

namespace scanner_api {

// What parameter 403 hands the log-mode hook when it was given no value.
inline constexpr int kNoLogMode = -1;

struct ModuleHooks {
  // Starts the hot-plug thread and returns its window once it exists (null
  // when none). Default: the hot-plug module's window on the process's
  // device manager.
  std::function<HotPlugWindow()> start_hot_plug;
  // Stops the hot-plug thread. Default: the hot-plug module's.
  std::function<void()> stop_hot_plug;
  // Makes sure the enrollment COM server is registered, given its library
  // file and registration export; 0, -111 or -112. QVS_Init ignores the
  // result. Default: EnsureEnrollUIServerRegistered.
  std::function<int(const char* file_name, const char* export_name)> ensure_enroll_server;
  // Parameter 403: switches the image dumps off, then applies a log mode
  // 0..7 and returns 0, or returns -1 for any other value (kNoLogMode when
  // the parameter came without a value). Default: ApplyLogMode.
  std::function<int(int mode)> set_log_mode;
  // Parameter 404: the log file name of every level (not null); 0 or a
  // result code. Default: SetLogFileName.
  std::function<int(const char* file_name)> set_log_file;
};

}  // namespace scanner_api
