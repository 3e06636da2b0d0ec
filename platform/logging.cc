#include "platform/logging.h"

#include <easylogging++.h>

#include <mutex>

// The one definition of easylogging++'s storage for every deliverable that
// links the platform library.
INITIALIZE_EASYLOGGINGPP

namespace platform {
namespace {

constexpr const char* kLoggerIds[] = {"trivial", "business", "security", "performance"};

el::Level ToElLevel(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo:
      return el::Level::Info;
    case LogLevel::kWarning:
      return el::Level::Warning;
    case LogLevel::kError:
      return el::Level::Error;
    case LogLevel::kDebug:
      return el::Level::Debug;
  }
  return el::Level::Info;
}

el::Logger* Get(Logger logger) { return el::Loggers::getLogger(LoggerId(logger), true); }

// Registers the loggers as the library loads (after the storage above, which
// this file defines first).
[[maybe_unused]] const bool kRegistered = (RegisterKitLoggers(), true);

}  // namespace

const char* LoggerId(Logger logger) { return kLoggerIds[static_cast<int>(logger)]; }

void RegisterKitLoggers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* id : kLoggerIds) {
      // easylogging++ creates "performance" itself, writing to stdout; the
      // kit's loggers stay silent until configured.
      el::Logger* l = el::Loggers::getLogger(id, true);
      el::Configurations conf;
      conf.setToDefault();
      conf.set(el::Level::Global, el::ConfigurationType::ToFile, "false");
      conf.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
      l->configure(conf);
    }
  });
}

void LogLine(Logger logger, LogLevel level, std::string_view text, const char* file, int line,
             const char* function) {
  el::Logger* l = Get(logger);
  if (l == nullptr) return;
  el::base::Writer(ToElLevel(level), file ? file : "",
                   static_cast<el::base::type::LineNumber>(line), function ? function : "")
          .construct(l)
      << std::string(text);
}

void LogVerbose(Logger logger, int verbose_level, std::string_view text, const char* file, int line,
                const char* function) {
  if (!el::Loggers::verboseLevel() || verbose_level > el::Loggers::verboseLevel()) return;
  el::Logger* l = Get(logger);
  if (l == nullptr) return;
  el::base::Writer(el::Level::Verbose, file ? file : "",
                   static_cast<el::base::type::LineNumber>(line), function ? function : "",
                   el::base::DispatchAction::NormalLog,
                   static_cast<el::base::type::VerboseLevel>(verbose_level))
          .construct(l)
      << std::string(text);
}

void ConfigureLogger(Logger logger, const LogSettings& settings) {
  el::Logger* l = Get(logger);
  el::Configurations conf;
  conf.setToDefault();
  conf.set(el::Level::Global, el::ConfigurationType::Enabled, settings.enabled ? "true" : "false");
  conf.set(el::Level::Global, el::ConfigurationType::ToFile, settings.to_file ? "true" : "false");
  conf.set(el::Level::Global, el::ConfigurationType::ToStandardOutput,
           settings.to_standard_output ? "true" : "false");
  conf.set(el::Level::Global, el::ConfigurationType::Filename, settings.file_name);
  l->configure(conf);
  el::Loggers::setVerboseLevel(static_cast<el::base::type::VerboseLevel>(settings.verbose_level));
}

}  // namespace platform
