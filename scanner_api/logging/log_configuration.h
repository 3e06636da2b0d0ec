// The scanner API's log configuration: log modes 0..7 (scanner parameter
// 403), the log file name (parameter 404) and the image-dump switch that
// mode 7 alone turns on. The settings apply to the whole process, through
// whichever scanner they were set.
//
// Modes:
//   mode  enabled  to file  to stdout  verbose level  image dumps
//    0     no       no       no         0              off
//    1     yes      no       yes        0              off
//    2     yes      yes      no         0              off
//    3     yes      yes      yes        0              off
//    4     yes      yes      yes        1              off
//    5     yes      yes      yes        2              off
//    6     yes      yes      yes        3              off
//    7     yes      yes      yes        3              on
//
// At start the kit's loggers log every level to standard output and to no
// file, with the file name "myeasylog.log" kept for the first mode that
// writes a file; image dumps are off.
//
// The log file is the name (relative to the working folder unless it starts
// with "/"), appended to. The working folder may be shared with other users,
// so the file is written only when it is a regular file of this user
// (created when missing): a named pipe is never waited on, another user's
// file is left alone. Folders in the name ("logs/scan.log") are made,
// private to the user, when missing; a link at one of them, or at the name
// itself, is followed only where only the user or root could have made it
// (a linked /home, the user's own ~/worklink, log rotation's current.log ->
// logs/2026.log), and a folder found where others may add names is used
// only when it is the user's own and closed to others
// (platform/owned_place.h). Then the mode's other targets still log and the
// reason is given once for each mode or name set: as an error entry there,
// or on the debugger output (standard error) in mode 2, which has no other
// target.
//
// The configuration is applied to the four kit loggers ("trivial",
// "business", "security", "performance"); the verbose level is set on the
// logging library directly.
//
// Thread-safety: all functions may be called from any thread. The dump
// switch is atomic, so frame-reading threads may ask for it at any time.
#pragma once

#include <optional>

namespace scanner_api {

inline constexpr const char* kDefaultLogFileName = "myeasylog.log";
inline constexpr int kLastLogMode = 7;

struct LogModeRow {
  bool enabled = false;
  bool to_file = false;
  bool to_standard_output = false;
  int verbose_level = 0;
  bool image_dumps = false;
};

// The row of a mode, or nothing outside 0..7.
[[nodiscard]] std::optional<LogModeRow> LogModeRowFor(int mode);

// Applies the start configuration once; later calls do nothing. Every other
// function here applies it first, so a caller that logs before it sets a
// mode calls this when the scanner API comes up.
void EnsureScannerLogStarted();

// Parameter 403. Switches the image dumps off first, whatever the mode;
// -1 for a mode outside 0..7 (nothing else changes), else configures the
// loggers as the mode's row says and returns 0.
[[nodiscard]] int ApplyLogMode(int mode);

// Parameter 404: the log file of every level (kept for later modes too).
// -1 for a null name, else 0.
[[nodiscard]] int SetLogFileName(const char* file_name);

// Parameter 403 set with no value: only the image dumps go off.
void SwitchImageDumpsOff();

// True while mode 7 is in force.
[[nodiscard]] bool ImageDumpsEnabled();

// How many times mode 7 has switched the image dumps on: a dump writer that
// reports a lasting fault once per switch compares counts.
[[nodiscard]] unsigned ImageDumpSwitchCount();

}  // namespace scanner_api
