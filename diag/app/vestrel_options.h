// The command line of the program `vestrel`.
//
//   vestrel [--simulate NAME,NAME,...] [--batch MODE [ARGS...]] [--click create-log]
//
//   (no --batch)                 the dialog
//   --batch create-log           "Create Log" with the log on standard output
//   --batch decrypt-all [FOLDER] "Decrypt All files" (default: the working folder)
//   --batch decrypt FILE...      the files as if picked with "Select Log Files"
//   --simulate NAMES             plugs the named virtual scanners into the
//                                process's simulated bus instead of using libusb
//   --click create-log           the dialog clicks "Create Log" once it shows
//                                and then closes (a smoke run of the dialog)
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace diag::app {

enum class VestrelMode { kDialog, kCreateLog, kDecryptAll, kDecrypt };

struct VestrelOptions {
  VestrelMode mode = VestrelMode::kDialog;
  std::vector<std::string> simulate;  // empty: real scanners through libusb
  std::string folder;                 // decrypt-all's folder; empty: the working folder
  std::vector<std::string> files;     // decrypt's files
  bool click_create_log = false;
  bool help = false;
};

struct ParsedOptions {
  std::optional<VestrelOptions> options;
  std::string error;  // why the command line was refused
};

ParsedOptions ParseVestrelOptions(const std::vector<std::string>& args);

// The usage text printed for --help and after a refused command line.
const char* VestrelUsage();

}  // namespace diag::app
