#include "platform/logging.h"

#include <easylogging++.h>
#include <fcntl.h>

#include <memory>
#include <mutex>

#include "platform/log_file_sink.h"
#include "platform/owned_place.h"

namespace platform {
namespace {

// easylogging++'s storage, with a second owner that is never destroyed: the
// kit's threads may still log while the process exits, after the library's
// own pointer to it has been destroyed.
el::base::type::StoragePointer KeptLogStorage() {
  static const auto* const kept = new el::base::type::StoragePointer(
      new el::base::Storage(el::LogBuilderPtr(new el::base::DefaultLogBuilder())));
  return *kept;
}

}  // namespace
}  // namespace platform

// The one definition of easylogging++'s storage for every deliverable that
// links the platform library.
SHARE_EASYLOGGINGPP(platform::KeptLogStorage())

namespace platform {
namespace {

constexpr const char* kLoggerIds[] = {"trivial", "business", "security", "performance"};

// The library opens its configured file even for loggers that do not write
// to it; it is only ever given this one.
constexpr const char* kNullDevice = "/dev/null";
// A new log file: readable as the user's files are (the umask narrows it).
constexpr mode_t kLogFileRights = 0666;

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
    (void)LogFileSink::Installed();
    for (const char* id : kLoggerIds) {
      // easylogging++ creates "performance" itself, writing to stdout; the
      // kit's loggers stay silent until configured.
      el::Logger* l = el::Loggers::getLogger(id, true);
      el::Configurations conf;
      conf.setToDefault();
      conf.set(el::Level::Global, el::ConfigurationType::ToFile, "false");
      conf.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
      conf.set(el::Level::Global, el::ConfigurationType::Filename, kNullDevice);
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

std::string ConfigureLogger(Logger logger, const LogSettings& settings) {
  return ConfigureLoggers(std::span<const Logger>(&logger, 1), settings);
}

std::string ConfigureLoggers(std::span<const Logger> loggers, const LogSettings& settings) {
  std::shared_ptr<const FileDescriptor> file;
  std::string refusal;
  if (settings.to_file) {
    OwnedOpen opened =
        OpenOwnFileAtPath(AT_FDCWD, settings.file_name, OwnFileWrite::kAppend, kLogFileRights);
    if (opened.ok()) {
      file = std::make_shared<const FileDescriptor>(std::move(opened.descriptor));
    } else {
      refusal = opened.refusal;
    }
  }
  el::Configurations conf;
  conf.setToDefault();
  conf.set(el::Level::Global, el::ConfigurationType::Enabled, settings.enabled ? "true" : "false");
  conf.set(el::Level::Global, el::ConfigurationType::ToFile, "false");  // the sink writes it
  conf.set(el::Level::Global, el::ConfigurationType::ToStandardOutput,
           settings.to_standard_output ? "true" : "false");
  conf.set(el::Level::Global, el::ConfigurationType::Filename, kNullDevice);
  for (const Logger logger : loggers) {
    Get(logger)->configure(conf);
    LogFileSink::Installed().Route(LoggerId(logger), file);
  }
  el::Loggers::setVerboseLevel(static_cast<el::base::type::VerboseLevel>(settings.verbose_level));
  return refusal;
}

}  // namespace platform
