#include "scanner_api/logging/log_configuration.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/debug_output.h"
#include "platform/logging.h"
#include "platform/no_destructor.h"

namespace scanner_api {
namespace {

constexpr std::array<LogModeRow, kLastLogMode + 1> kModeRows = {{
    {.enabled = false,
     .to_file = false,
     .to_standard_output = false,
     .verbose_level = 0,
     .image_dumps = false},
    {.enabled = true,
     .to_file = false,
     .to_standard_output = true,
     .verbose_level = 0,
     .image_dumps = false},
    {.enabled = true,
     .to_file = true,
     .to_standard_output = false,
     .verbose_level = 0,
     .image_dumps = false},
    {.enabled = true,
     .to_file = true,
     .to_standard_output = true,
     .verbose_level = 0,
     .image_dumps = false},
    {.enabled = true,
     .to_file = true,
     .to_standard_output = true,
     .verbose_level = 1,
     .image_dumps = false},
    {.enabled = true,
     .to_file = true,
     .to_standard_output = true,
     .verbose_level = 2,
     .image_dumps = false},
    {.enabled = true,
     .to_file = true,
     .to_standard_output = true,
     .verbose_level = 3,
     .image_dumps = false},
    {.enabled = true,
     .to_file = true,
     .to_standard_output = true,
     .verbose_level = 3,
     .image_dumps = true},
}};

// What the loggers do before any mode is chosen: the logging library's own
// defaults as this kit builds it (every level to standard output, no file).
constexpr LogModeRow kStartRow{.enabled = true,
                               .to_file = false,
                               .to_standard_output = true,
                               .verbose_level = 0,
                               .image_dumps = false};

constexpr platform::Logger kKitLoggers[] = {platform::Logger::kTrivial, platform::Logger::kBusiness,
                                            platform::Logger::kSecurity,
                                            platform::Logger::kPerformance};

// The process's log configuration: the row in force and the file name, so a
// new file name keeps the mode and a new mode keeps the file name.
class LogConfiguration {
 public:
  static LogConfiguration& Instance() {
    // Never destroyed: the kit's threads may still use it while the process exits.
    static platform::NoDestructor<LogConfiguration> configuration;
    return *configuration;
  }

  void Apply(const LogModeRow& row) {
    std::lock_guard lock(mutex_);
    row_ = row;
    Configure();
    if (row.image_dumps) dump_switches_.fetch_add(1);
    dumps_.store(row.image_dumps);
  }

  void SetFileName(const char* file_name) {
    std::lock_guard lock(mutex_);
    file_name_ = file_name;
    Configure();
  }

  void SwitchDumpsOff() { dumps_.store(false); }
  bool DumpsOn() const { return dumps_.load(); }
  unsigned DumpSwitches() const { return dump_switches_.load(); }

 private:
  friend class platform::NoDestructor<LogConfiguration>;
  LogConfiguration() {
    platform::RegisterKitLoggers();
    Configure();
  }

  // The file is opened once for the four loggers. One that cannot be used
  // (a link, a named pipe or another user's file in a shared working folder,
  // or a link or another user's folder on the way to it) is left alone: the mode's other targets
  // still log, and the reason is given once, through them, or on the debugger output when the file
  // was the mode's only target.
  void Configure() {
    const platform::LogSettings settings{row_.enabled, row_.to_file, row_.to_standard_output,
                                         file_name_, row_.verbose_level};
    const std::string refusal = platform::ConfigureLoggers(kKitLoggers, settings);
    if (refusal.empty()) return;
    const std::string notice = "log file " + file_name_ + " not written: " + refusal;
    if (row_.to_standard_output) {
      KIT_LOG(platform::Logger::kBusiness, platform::LogLevel::kError, notice);
    } else {
      platform::DebugOutput(notice);
    }
  }

  std::mutex mutex_;
  LogModeRow row_ = kStartRow;
  std::string file_name_ = kDefaultLogFileName;
  std::atomic<bool> dumps_{false};
  std::atomic<unsigned> dump_switches_{0};
};

}  // namespace

std::optional<LogModeRow> LogModeRowFor(int mode) {
  if (mode < 0 || mode > kLastLogMode) return std::nullopt;
  return kModeRows[mode];
}

void EnsureScannerLogStarted() { LogConfiguration::Instance(); }

namespace {

// Log mode 0 promises a silent kit: the devices' trace lines (debugger
// output, on standard error here) go quiet with it. Only the default
// destination is replaced, so a sink a host or test installed stays, and a
// later mode that logs brings the default back.
void QuietDebugTraces(bool quiet) {
  static std::mutex mutex;
  static bool quieted = false;
  const std::lock_guard hold(mutex);
  if (quiet == quieted) return;
  if (quiet) {
    platform::DebugSink previous = platform::SetDebugSink([](std::string_view) {});
    if (previous) {
      (void)platform::SetDebugSink(std::move(previous));  // not ours to replace
      return;
    }
  } else {
    (void)platform::SetDebugSink({});
  }
  quieted = quiet;
}

}  // namespace

int ApplyLogMode(int mode) {
  LogConfiguration& configuration = LogConfiguration::Instance();
  configuration.SwitchDumpsOff();
  const std::optional<LogModeRow> row = LogModeRowFor(mode);
  if (!row) return -1;
  // Before the loggers change: a mode whose file is refused says so on the
  // debugger output, which must not still be quiet from mode 0.
  QuietDebugTraces(!row->enabled);
  configuration.Apply(*row);
  return 0;
}

int SetLogFileName(const char* file_name) {
  if (file_name == nullptr) return -1;
  LogConfiguration::Instance().SetFileName(file_name);
  return 0;
}

void SwitchImageDumpsOff() { LogConfiguration::Instance().SwitchDumpsOff(); }

bool ImageDumpsEnabled() { return LogConfiguration::Instance().DumpsOn(); }

unsigned ImageDumpSwitchCount() { return LogConfiguration::Instance().DumpSwitches(); }

}  // namespace scanner_api
