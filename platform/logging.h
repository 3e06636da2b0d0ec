// The kit's log: easylogging++ with the four loggers "trivial", "business",
// "security" and "performance", registered when the program loads.
//
// Nothing is written to a file until a caller configures one (the scanner
// API does, from its log-mode parameters). The kit opens that file itself,
// as a file in a shared place (platform/owned_place.h: a regular file of
// this user, a link at it or at a folder on the way followed only where
// only the user or root could have made it, missing folders made private,
// never waiting on a named pipe), and writes
// the entries there through its own sink (platform/log_file_sink.h); the
// logging library never opens a log file. easylogging++'s crash handler is
// never installed: inside a JVM it would replace the VM's own signal handlers.
//
// Code that wants the full easylogging++ interface may include
// <easylogging++.h> directly; the platform library sets the build switches
// (thread-safe, no crash handler, no default file) for every user.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace platform {

enum class Logger { kTrivial, kBusiness, kSecurity, kPerformance };
enum class LogLevel { kInfo, kWarning, kError, kDebug };

// The easylogging++ id of a logger ("trivial", "business", ...).
const char* LoggerId(Logger logger);

// Writes one entry. `file`, `line` and `function` name the caller's place.
void LogLine(Logger logger, LogLevel level, std::string_view text, const char* file = "",
             int line = 0, const char* function = "");

// Writes a verbose entry of `verbose_level` (shown only up to the configured
// verbose level).
void LogVerbose(Logger logger, int verbose_level, std::string_view text, const char* file = "",
                int line = 0, const char* function = "");

struct LogSettings {
  bool enabled = true;
  bool to_file = false;
  bool to_standard_output = false;
  std::string file_name = "myeasylog.log";
  int verbose_level = 0;
};

// Applies `settings` to one logger (all levels), or to several that share
// one file. When the settings ask for a file that cannot be used, the
// loggers log to their other targets and the result says why the file is
// not written ("a link", "not a regular file", "another user's file", or
// "logs: a link" for a folder on the way, ...); otherwise it is empty.
std::string ConfigureLogger(Logger logger, const LogSettings& settings);
std::string ConfigureLoggers(std::span<const Logger> loggers, const LogSettings& settings);

// Makes sure the loggers exist; called at load, harmless to call again.
void RegisterKitLoggers();

}  // namespace platform

#define KIT_LOG(logger, level, text) \
  ::platform::LogLine((logger), (level), (text), __FILE__, __LINE__, __func__)
