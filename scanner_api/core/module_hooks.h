// Where the scanner API's core calls modules that are built separately: the
// hot-plug device manager, the enrollment-server registration check and the
// logging configuration. Each hook has a plain default so the core works on
// its own; the module that owns the behaviour installs its function
// (ScannerApiProcess::SetModuleHooks) when it is linked in.
#pragma once

#include <functional>

#include "scanner_api/core/sensor_factory.h"

namespace scanner_api {

// Library file and export QVS_Init hands to the registration check.
inline constexpr const char* kEnrollServerFileName = "Plexwin.dll";
inline constexpr const char* kEnrollServerExport = "DllRegisterServer";

struct ModuleHooks {
  // Starts the hot-plug thread and returns its window once it exists (null
  // when none). Default: the hot-plug module's window on the process's
  // device manager.
  std::function<HotPlugWindow()> start_hot_plug;
  // Stops the hot-plug thread. Default: the hot-plug module's.
  std::function<void()> stop_hot_plug;
  // Makes sure the enrollment COM server is registered; 0, -111 or -112.
  // QVS_Init ignores the result. Default: -111 (no COM layer present).
  std::function<int(const char* file_name, const char* export_name)> ensure_enroll_server;
  // Applies a log mode 0..7 (range already checked); 0 or a result code.
  // Default: kept in the process's log settings.
  std::function<int(int mode)> set_log_mode;
  // Sets the log file name of every level; 0 or a result code. Default:
  // kept in the process's log settings.
  std::function<int(const char* file_name)> set_log_file;
};

}  // namespace scanner_api
