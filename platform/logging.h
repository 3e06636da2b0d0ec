// The kit's log: easylogging++ with the four loggers "trivial", "business",
// "security" and "performance", registered when the program loads.
//
// Nothing is written to a file until a caller configures one (the scanner
// API does, from its log-mode parameters). easylogging++'s crash handler is
// never installed: inside a JVM it would replace the VM's own signal handlers.
//
// Code that wants the full easylogging++ interface may include
// <easylogging++.h> directly; the platform library sets the build switches
// (thread-safe, no crash handler, no default file) for every user.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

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

// Applies `settings` to one logger (all levels).
void ConfigureLogger(Logger logger, const LogSettings& settings);

// Makes sure the loggers exist; called at load, harmless to call again.
void RegisterKitLoggers();

}  // namespace platform

#define KIT_LOG(logger, level, text) \
  ::platform::LogLine((logger), (level), (text), __FILE__, __LINE__, __func__)
